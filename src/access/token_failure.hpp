#pragma once

#include <string_view>

namespace quillbox::access {

// Why a token is not accepted, in the general terms a refusal may tell the client.
enum class TokenFailure {
  none,
  malformed,             // not three base64url parts of JSON, or over the size limits
  unsupportedAlgorithm,  // "none" or any algorithm but RS256, ES256 and HS256
  unknownKey,            // no key of the set has the header's kid
  keyMismatch,           // the key is of another type than the algorithm needs
  badSignature,
  malformedClaims,  // the payload is not a JSON object, or a claim has the wrong type
  missingExpiry,
  expired,
  notYetValid,  // nbf or iat in the future
  wrongIssuer,
  wrongAudience,
  missingUser,  // the user claim is missing or not a string
};

// A short phrase for the reply body, e.g. "expired"; never anything taken from the token.
std::string_view failureText(TokenFailure failure);

}  // namespace quillbox::access
