#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::access {

// The signature algorithms a token may use. A key checks exactly one of them, decided by its
// type: an RSA key RS256, a P-256 key ES256, a shared secret HS256.
enum class Algorithm { rs256, es256, hs256 };

// "RS256", "ES256" or "HS256"; nullopt for any other name ("none" included).
std::optional<Algorithm> algorithmNamed(std::string_view name);
std::string_view algorithmName(Algorithm algorithm);

// One verification key, immutable once made and safe to use from many threads at once; copies
// share it. The only place that talks to the crypto library.
class SignatureKey {
 public:
  // RSA public key from its modulus and exponent (big-endian bytes). nullopt with the reason
  // when they do not make a key, or one shorter than 2048 bits.
  static std::optional<SignatureKey> rsa(std::string_view modulus, std::string_view exponent,
                                         std::string& reason);
  // P-256 public key from its coordinates (32 big-endian bytes each); nullopt with the reason
  // when they are not a point of the curve.
  static std::optional<SignatureKey> p256(std::string_view x, std::string_view y,
                                          std::string& reason);
  // Shared secret; nullopt with the reason when it is shorter than 32 bytes.
  static std::optional<SignatureKey> secret(std::string_view bytes, std::string& reason);

  Algorithm algorithm() const { return algorithm_; }
  // Whether signature (as a token carries it: for ES256 the raw r||s pair) signs input.
  bool verifies(std::string_view input, std::string_view signature) const;

  struct Material;

 private:
  SignatureKey(Algorithm algorithm, std::shared_ptr<const Material> material)
      : algorithm_(algorithm), material_(std::move(material)) {}

  Algorithm algorithm_;
  std::shared_ptr<const Material> material_;
};

}  // namespace quillbox::access
