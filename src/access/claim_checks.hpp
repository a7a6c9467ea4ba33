#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "access/token_failure.hpp"

namespace quillbox::access {

// Clock skew allowed between the token's issuer and this service, in seconds.
inline constexpr double kLeewaySeconds = 60;

// What a token's claims must say, fixed at start-up.
struct ClaimRules {
  std::optional<std::string> issuer;    // "iss" must equal it
  std::optional<std::string> audience;  // "aud" (a string or an array) must hold it
  std::string userClaim = "sub";
};

// The claims a check needs, read once from a token whose signature verified.
struct TokenClaims {
  std::string user;  // the user claim's value
  double expiry = 0;
  std::optional<double> notBefore;
  std::optional<double> issuedAt;
  // Without a "scope" claim a token may read and write.
  bool mayRead = true;
  bool mayWrite = true;
};

// The scope names that allow reads and writes.
inline constexpr std::string_view kReadScope = "attachments:read";
inline constexpr std::string_view kWriteScope = "attachments:write";

// Reads the claims that do not depend on the time, and checks issuer, audience and the user
// claim against the rules. "exp", "nbf" and "iat" must be numbers when present, "scope" a
// string of names separated by spaces.
TokenFailure readClaims(const boost::json::object& payload, const ClaimRules& rules,
                        TokenClaims& out);

// Whether the token is in force at now (seconds since 1970): not past "exp", "nbf" and "iat"
// not in the future, each with kLeewaySeconds.
TokenFailure checkTimes(const TokenClaims& claims, double now);

}  // namespace quillbox::access
