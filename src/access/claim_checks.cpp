#include "access/claim_checks.hpp"

#include <boost/json/value.hpp>

namespace quillbox::access {

namespace json = boost::json;

namespace {

// A NumericDate: nullopt when absent; wrongType when present and not a number.
std::optional<double> dateClaim(const json::object& payload, std::string_view name,
                                bool& wrongType) {
  const json::value* value = payload.if_contains(name);
  if (value == nullptr) return std::nullopt;
  if (value->is_int64()) return static_cast<double>(value->get_int64());
  if (value->is_uint64()) return static_cast<double>(value->get_uint64());
  if (value->is_double()) return value->get_double();
  wrongType = true;
  return std::nullopt;
}

bool audienceHolds(const json::value& aud, std::string_view audience) {
  if (aud.is_string()) return aud.get_string() == audience;
  if (!aud.is_array()) return false;
  for (const json::value& entry : aud.get_array()) {
    if (entry.is_string() && entry.get_string() == audience) return true;
  }
  return false;
}

}  // namespace

TokenFailure readClaims(const json::object& payload, const ClaimRules& rules, TokenClaims& out) {
  bool wrongType = false;
  std::optional<double> expiry = dateClaim(payload, "exp", wrongType);
  out.notBefore = dateClaim(payload, "nbf", wrongType);
  out.issuedAt = dateClaim(payload, "iat", wrongType);
  if (wrongType) return TokenFailure::malformedClaims;
  if (!expiry) return TokenFailure::missingExpiry;
  out.expiry = *expiry;

  if (rules.issuer) {
    const json::value* iss = payload.if_contains("iss");
    if (iss == nullptr || !iss->is_string() || iss->get_string() != *rules.issuer)
      return TokenFailure::wrongIssuer;
  }
  if (rules.audience) {
    const json::value* aud = payload.if_contains("aud");
    if (aud == nullptr || !audienceHolds(*aud, *rules.audience)) return TokenFailure::wrongAudience;
  }

  const json::value* user = payload.if_contains(rules.userClaim);
  if (user == nullptr || !user->is_string() || user->get_string().empty())
    return TokenFailure::missingUser;
  out.user = std::string(user->get_string());

  out.mayRead = out.mayWrite = true;
  if (const json::value* scope = payload.if_contains("scope")) {
    if (!scope->is_string()) return TokenFailure::malformedClaims;
    out.mayRead = out.mayWrite = false;
    std::string_view names = scope->get_string();
    while (!names.empty()) {
      std::size_t end = names.find(' ');
      std::string_view name = names.substr(0, end);
      out.mayRead = out.mayRead || name == kReadScope;
      out.mayWrite = out.mayWrite || name == kWriteScope;
      names = end == std::string_view::npos ? std::string_view() : names.substr(end + 1);
    }
  }
  return TokenFailure::none;
}

TokenFailure checkTimes(const TokenClaims& claims, double now) {
  if (now >= claims.expiry + kLeewaySeconds) return TokenFailure::expired;
  if (claims.notBefore && *claims.notBefore > now + kLeewaySeconds)
    return TokenFailure::notYetValid;
  if (claims.issuedAt && *claims.issuedAt > now + kLeewaySeconds) return TokenFailure::notYetValid;
  return TokenFailure::none;
}

}  // namespace quillbox::access
