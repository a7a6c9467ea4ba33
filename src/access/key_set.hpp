#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/signature_key.hpp"

namespace quillbox::access {

struct KeyEntry {
  std::optional<std::string> kid;
  SignatureKey key;
};

// The verification keys of one JSON Web Key Set, immutable once read.
class KeySet {
 public:
  explicit KeySet(std::vector<KeyEntry> keys) : keys_(std::move(keys)) {}

  // The key a token header names by its kid (nullopt: the header has none). A set of one key
  // needs no kid on either side; otherwise the kids must be equal. Null: no such key.
  const KeyEntry* keyFor(const std::optional<std::string>& kid) const;
  std::size_t size() const { return keys_.size(); }

 private:
  std::vector<KeyEntry> keys_;
};

// Reads a key set document: {"keys": [...]}. RSA keys (n, e), EC keys on P-256 (x, y) and oct
// keys of at least 32 bytes (k) are kept. Keys this service cannot use are passed over: other
// types or curves, another "alg" than their type's, "use" other than "sig", "key_ops" without
// "verify". A usable kind with a missing or broken member, a member of the wrong type, two usable
// keys with one kid, or no usable key at all: nullopt, with the reason (never key material).
std::optional<KeySet> parseKeySet(std::string_view document, std::string& reason);

}  // namespace quillbox::access
