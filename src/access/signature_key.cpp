#include "access/signature_key.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

namespace quillbox::access {

namespace {

constexpr int kMinRsaBits = 2048;
constexpr std::size_t kMinSecretBytes = 32;
constexpr std::size_t kP256CoordinateBytes = 32;
constexpr std::size_t kSha256Bytes = 32;

// The library's objects, each released by its own free function.
template <typename T, void (*release)(T*)>
struct Released {
  void operator()(T* object) const { release(object); }
};
template <typename T, void (*release)(T*)>
using Owned = std::unique_ptr<T, Released<T, release>>;

using KeyHandle = Owned<EVP_PKEY, EVP_PKEY_free>;

const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

BIGNUM* numberOf(std::string_view bytes) {
  return BN_bin2bn(bytesOf(bytes), static_cast<int>(bytes.size()), nullptr);
}

// A public key of the named type from its parameters, checked by the library as a public key.
KeyHandle publicKeyFrom(const char* type, OSSL_PARAM* params) {
  Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return nullptr;
  }
  KeyHandle key(raw);
  Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> check(
      EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
  return key;
}

bool digestVerifies(EVP_PKEY* key, std::string_view input, const unsigned char* signature,
                    std::size_t length) {
  Owned<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
  return ctx &&
         EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key, nullptr) ==
             1 &&
         EVP_DigestVerify(ctx.get(), signature, length, bytesOf(input), input.size()) == 1;
}

// A token's ES256 signature is r and s side by side; the library reads the DER form.
std::vector<unsigned char> derSignatureOf(std::string_view raw) {
  Owned<ECDSA_SIG, ECDSA_SIG_free> signature(ECDSA_SIG_new());
  if (!signature) return {};
  BIGNUM* r = numberOf(raw.substr(0, kP256CoordinateBytes));
  BIGNUM* s = numberOf(raw.substr(kP256CoordinateBytes));
  if (r == nullptr || s == nullptr || ECDSA_SIG_set0(signature.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return {};
  }
  int length = i2d_ECDSA_SIG(signature.get(), nullptr);
  if (length <= 0) return {};
  std::vector<unsigned char> der(static_cast<std::size_t>(length));
  unsigned char* out = der.data();
  if (i2d_ECDSA_SIG(signature.get(), &out) != length) return {};
  return der;
}

}  // namespace

struct SignatureKey::Material {
  KeyHandle key;       // RS256 and ES256
  std::string secret;  // HS256

  ~Material() { OPENSSL_cleanse(secret.data(), secret.size()); }
};

std::optional<Algorithm> algorithmNamed(std::string_view name) {
  if (name == "RS256") return Algorithm::rs256;
  if (name == "ES256") return Algorithm::es256;
  if (name == "HS256") return Algorithm::hs256;
  return std::nullopt;
}

std::string_view algorithmName(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::rs256: return "RS256";
    case Algorithm::es256: return "ES256";
    case Algorithm::hs256: return "HS256";
  }
  return "";
}

std::optional<SignatureKey> SignatureKey::rsa(std::string_view modulus, std::string_view exponent,
                                              std::string& reason) {
  Owned<BIGNUM, BN_free> n(numberOf(modulus));
  Owned<BIGNUM, BN_free> e(numberOf(exponent));
  Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> builder(OSSL_PARAM_BLD_new());
  if (!n || !e || !builder ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    reason = "RSA key cannot be built";
    return std::nullopt;
  }
  if (BN_num_bits(n.get()) < kMinRsaBits) {
    reason = "RSA key shorter than 2048 bits";
    return std::nullopt;
  }
  Owned<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(builder.get()));
  KeyHandle key = params ? publicKeyFrom("RSA", params.get()) : nullptr;
  if (!key) {
    reason = "not a valid RSA public key";
    return std::nullopt;
  }
  auto material = std::make_shared<Material>();
  material->key = std::move(key);
  return SignatureKey(Algorithm::rs256, std::move(material));
}

std::optional<SignatureKey> SignatureKey::p256(std::string_view x, std::string_view y,
                                               std::string& reason) {
  if (x.size() != kP256CoordinateBytes || y.size() != kP256CoordinateBytes) {
    reason = "P-256 coordinates must be 32 bytes each";
    return std::nullopt;
  }
  // The uncompressed point form: 0x04, then x, then y.
  std::string point(1, '\x04');
  point.append(x);
  point.append(y);
  char group[] = "P-256";
  std::array<OSSL_PARAM, 3> params = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end()};
  KeyHandle key = publicKeyFrom("EC", params.data());
  if (!key) {
    reason = "not a point of the P-256 curve";
    return std::nullopt;
  }
  auto material = std::make_shared<Material>();
  material->key = std::move(key);
  return SignatureKey(Algorithm::es256, std::move(material));
}

std::optional<SignatureKey> SignatureKey::secret(std::string_view bytes, std::string& reason) {
  if (bytes.size() < kMinSecretBytes) {
    reason = "secret shorter than 32 bytes";
    return std::nullopt;
  }
  auto material = std::make_shared<Material>();
  material->secret = std::string(bytes);
  return SignatureKey(Algorithm::hs256, std::move(material));
}

bool SignatureKey::verifies(std::string_view input, std::string_view signature) const {
  switch (algorithm_) {
    case Algorithm::rs256:
      return digestVerifies(material_->key.get(), input, bytesOf(signature), signature.size());
    case Algorithm::es256: {
      if (signature.size() != 2 * kP256CoordinateBytes) return false;
      std::vector<unsigned char> der = derSignatureOf(signature);
      return !der.empty() && digestVerifies(material_->key.get(), input, der.data(), der.size());
    }
    case Algorithm::hs256: {
      if (signature.size() != kSha256Bytes) return false;
      std::array<unsigned char, kSha256Bytes> mac{};
      std::size_t length = 0;
      const std::string& secret = material_->secret;
      if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, secret.data(), secret.size(),
                    bytesOf(input), input.size(), mac.data(), mac.size(), &length) == nullptr ||
          length != kSha256Bytes) {
        return false;
      }
      // In constant time, so the time taken tells nothing about how much of a guess was right.
      return CRYPTO_memcmp(mac.data(), signature.data(), kSha256Bytes) == 0;
    }
  }
  return false;
}

}  // namespace quillbox::access
