#include "access/key_set.hpp"

#include <boost/json.hpp>
#include <set>

#include "core/text/base64url.hpp"

namespace quillbox::access {

namespace json = boost::json;

namespace {

// A string member; nullopt when absent. wrongType is set when it is there but not a string.
std::optional<std::string_view> stringMember(const json::object& key, std::string_view name,
                                             bool& wrongType) {
  const json::value* value = key.if_contains(name);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) {
    wrongType = true;
    return std::nullopt;
  }
  return std::string_view(value->get_string());
}

// The decoded bytes of a required base64url member, or nullopt with the reason.
std::optional<std::string> binaryMember(const json::object& key, std::string_view name,
                                        std::string& reason) {
  bool wrongType = false;
  std::optional<std::string_view> text = stringMember(key, name, wrongType);
  if (!text || text->empty()) {
    reason = "member \"" + std::string(name) + "\" missing";
    return std::nullopt;
  }
  std::optional<std::string> bytes = core::decodeBase64Url(*text);
  if (!bytes) reason = "member \"" + std::string(name) + "\" is not base64url";
  return bytes;
}

enum class Kind { rsa, p256, secret, unusable };

// What the key's declared kind is, before its material is looked at.
Kind kindOf(const json::object& key, std::string& reason) {
  bool wrongType = false;
  std::optional<std::string_view> kty = stringMember(key, "kty", wrongType);
  std::optional<std::string_view> alg = stringMember(key, "alg", wrongType);
  std::optional<std::string_view> use = stringMember(key, "use", wrongType);
  std::optional<std::string_view> crv = stringMember(key, "crv", wrongType);
  if (wrongType) {
    reason = "a member that must be a string is not";
    return Kind::unusable;
  }
  if (!kty) {
    reason = "member \"kty\" missing";
    return Kind::unusable;
  }
  if (use && *use != "sig") return Kind::unusable;
  if (const json::value* ops = key.if_contains("key_ops")) {
    if (!ops->is_array()) {
      reason = "member \"key_ops\" is not an array";
      return Kind::unusable;
    }
    bool verify = false;
    for (const json::value& op : ops->get_array())
      verify = verify || (op.is_string() && op.get_string() == "verify");
    if (!verify) return Kind::unusable;
  }
  Kind kind = Kind::unusable;
  Algorithm algorithm = Algorithm::hs256;
  if (*kty == "RSA") {
    kind = Kind::rsa;
    algorithm = Algorithm::rs256;
  } else if (*kty == "EC" && crv == "P-256") {
    kind = Kind::p256;
    algorithm = Algorithm::es256;
  } else if (*kty == "oct") {
    kind = Kind::secret;
  }
  // A key declared for another algorithm is not for us, whatever its type.
  if (alg && *alg != algorithmName(algorithm)) return Kind::unusable;
  return kind;
}

std::optional<SignatureKey> keyOf(const json::object& key, Kind kind, std::string& reason) {
  switch (kind) {
    case Kind::rsa: {
      auto n = binaryMember(key, "n", reason);
      auto e = n ? binaryMember(key, "e", reason) : std::nullopt;
      return e ? SignatureKey::rsa(*n, *e, reason) : std::nullopt;
    }
    case Kind::p256: {
      auto x = binaryMember(key, "x", reason);
      auto y = x ? binaryMember(key, "y", reason) : std::nullopt;
      return y ? SignatureKey::p256(*x, *y, reason) : std::nullopt;
    }
    case Kind::secret: {
      auto k = binaryMember(key, "k", reason);
      return k ? SignatureKey::secret(*k, reason) : std::nullopt;
    }
    case Kind::unusable: break;
  }
  return std::nullopt;
}

std::string keyName(std::size_t index, const std::optional<std::string>& kid) {
  std::string name = "key " + std::to_string(index + 1);
  if (kid) name += " (kid \"" + *kid + "\")";
  return name;
}

}  // namespace

const KeyEntry* KeySet::keyFor(const std::optional<std::string>& kid) const {
  if (keys_.size() == 1 && (!kid || !keys_.front().kid)) return &keys_.front();
  if (!kid) return nullptr;
  for (const KeyEntry& entry : keys_) {
    if (entry.kid == kid) return &entry;
  }
  return nullptr;
}

std::optional<KeySet> parseKeySet(std::string_view document, std::string& reason) {
  boost::system::error_code ec;
  json::value root = json::parse(document, ec);
  if (ec) {
    reason = "not JSON (" + ec.message() + ")";
    return std::nullopt;
  }
  const json::value* keys = root.is_object() ? root.get_object().if_contains("keys") : nullptr;
  if (keys == nullptr || !keys->is_array()) {
    reason = "not a key set: no \"keys\" array";
    return std::nullopt;
  }
  std::vector<KeyEntry> usable;
  std::set<std::string> kids;
  const json::array& entries = keys->get_array();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].is_object()) {
      reason = keyName(i, std::nullopt) + ": not an object";
      return std::nullopt;
    }
    const json::object& entry = entries[i].get_object();
    std::optional<std::string> kid;
    if (const json::value* value = entry.if_contains("kid")) {
      if (!value->is_string()) {
        reason = keyName(i, std::nullopt) + ": member \"kid\" is not a string";
        return std::nullopt;
      }
      kid = std::string(value->get_string());
    }
    std::string why;
    Kind kind = kindOf(entry, why);
    if (kind == Kind::unusable) {
      if (why.empty()) continue;
      reason = keyName(i, kid) + ": " + why;
      return std::nullopt;
    }
    std::optional<SignatureKey> key = keyOf(entry, kind, why);
    if (!key) {
      reason = keyName(i, kid) + ": " + why;
      return std::nullopt;
    }
    if (kid && !kids.insert(*kid).second) {
      reason = keyName(i, kid) + ": another usable key has the same kid";
      return std::nullopt;
    }
    usable.push_back(KeyEntry{std::move(kid), std::move(*key)});
  }
  if (usable.empty()) {
    reason = "no usable key (RSA, EC P-256 or oct for RS256, ES256 or HS256)";
    return std::nullopt;
  }
  return KeySet(std::move(usable));
}

}  // namespace quillbox::access
