#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "access/signature_key.hpp"
#include "access/token_failure.hpp"

namespace quillbox::access {

// Tokens longer than this are refused unread; a header (the first part, encoded) longer than
// kMaxHeaderLength too.
inline constexpr std::size_t kMaxTokenLength = 8192;
inline constexpr std::size_t kMaxHeaderLength = 1024;

// The parts of a JWS in compact form: header.payload.signature, each base64url.
struct CompactToken {
  Algorithm algorithm = Algorithm::hs256;
  std::optional<std::string> kid;
  std::string_view signingInput;  // "header.payload" as sent: what the signature covers
  std::string_view payloadText;   // still encoded: read only once the signature verifies
  std::string signature;
};

// Splits and reads the header. A header that is not a JSON object with a string "alg", has a
// "kid" that is not a string, or lists extensions in "crit" makes the token malformed; an
// "alg" other than the three supported ones unsupportedAlgorithm.
TokenFailure parseCompactToken(std::string_view token, CompactToken& out);

}  // namespace quillbox::access
