#include "access/token_verifier.hpp"

#include <boost/json.hpp>

#include "access/compact_token.hpp"
#include "core/text/base64url.hpp"

namespace quillbox::access {

TokenFailure verifyToken(std::string_view token, const KeySet& keys, const ClaimRules& rules,
                         TokenClaims& claims) {
  CompactToken parts;
  if (TokenFailure failure = parseCompactToken(token, parts); failure != TokenFailure::none)
    return failure;
  const KeyEntry* entry = keys.keyFor(parts.kid);
  if (entry == nullptr) return TokenFailure::unknownKey;
  // The key decides the algorithm: a public key's bytes never serve as an HMAC secret.
  if (entry->key.algorithm() != parts.algorithm) return TokenFailure::keyMismatch;
  if (!entry->key.verifies(parts.signingInput, parts.signature)) return TokenFailure::badSignature;

  std::optional<std::string> payloadText = core::decodeBase64Url(parts.payloadText);
  if (!payloadText) return TokenFailure::malformed;
  boost::system::error_code ec;
  boost::json::value payload = boost::json::parse(*payloadText, ec);
  if (ec || !payload.is_object()) return TokenFailure::malformedClaims;
  return readClaims(payload.get_object(), rules, claims);
}

}  // namespace quillbox::access
