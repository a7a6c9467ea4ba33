#include "access/token_failure.hpp"

namespace quillbox::access {

std::string_view failureText(TokenFailure failure) {
  switch (failure) {
    case TokenFailure::none: return "valid";
    case TokenFailure::malformed: return "malformed";
    case TokenFailure::unsupportedAlgorithm: return "unsupported algorithm";
    case TokenFailure::unknownKey: return "unknown key";
    case TokenFailure::keyMismatch: return "algorithm does not match the key";
    case TokenFailure::badSignature: return "bad signature";
    case TokenFailure::malformedClaims: return "malformed claims";
    case TokenFailure::missingExpiry: return "no expiry";
    case TokenFailure::expired: return "expired";
    case TokenFailure::notYetValid: return "not yet valid";
    case TokenFailure::wrongIssuer: return "wrong issuer";
    case TokenFailure::wrongAudience: return "wrong audience";
    case TokenFailure::missingUser: return "no user";
  }
  return "invalid";
}

}  // namespace quillbox::access
