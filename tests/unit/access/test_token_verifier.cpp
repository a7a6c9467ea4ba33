#include "access/token_verifier.hpp"

#include <gtest/gtest.h>

#include <string>

#include "access/compact_token.hpp"
#include "core/text/base64url.hpp"
#include "unit/access/sample_keys.hpp"

namespace quillbox::access {
namespace {

using namespace testing::sample;

KeySet sampleKeys() {
  std::string reason;
  std::optional<KeySet> keys = parseKeySet(sampleKeySet(), reason);
  EXPECT_TRUE(keys.has_value()) << reason;
  return std::move(*keys);
}

// A token with this header and the sample payload, and the signature of another token.
std::string withHeader(const std::string& header, const std::string& signedToken) {
  std::string payload = signedToken.substr(signedToken.find('.'));
  return core::encodeBase64Url(header) + payload;
}

struct Case {
  std::string name;
  std::string token;
  TokenFailure failure;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class Tokens : public ::testing::TestWithParam<Case> {};

TEST_P(Tokens, VerifyOrFailForTheirReason) {
  static const KeySet keys = sampleKeys();
  TokenClaims claims;
  EXPECT_EQ(verifyToken(GetParam().token, keys, ClaimRules{}, claims), GetParam().failure);
  if (GetParam().failure == TokenFailure::none) {
    EXPECT_EQ(claims.user, "alice");
    EXPECT_EQ(claims.expiry, 4102444800.0);
  }
}

std::string flipLast(std::string token) {
  token.back() = token.back() == 'A' ? 'Q' : 'A';
  return token;
}

INSTANTIATE_TEST_SUITE_P(
    Verify, Tokens,
    ::testing::Values(
        Case{"RS256", kRs256Token, TokenFailure::none},
        Case{"ES256", kEs256Token, TokenFailure::none},
        Case{"HS256", kHs256Token, TokenFailure::none},
        Case{"RS256 signature changed", flipLast(kRs256Token), TokenFailure::badSignature},
        Case{"ES256 signature of 63 bytes",
             kEs256Token.substr(0, kEs256Token.rfind('.') + 1) +
                 core::encodeBase64Url(std::string(63, 'x')),
             TokenFailure::badSignature},
        Case{"HS256 signature changed", flipLast(kHs256Token), TokenFailure::badSignature},
        Case{"ES256 signature under the RSA key",
             withHeader(R"({"alg":"ES256","kid":"r1"})", kEs256Token), TokenFailure::keyMismatch},
        Case{"HS256 header naming the RSA key",
             withHeader(R"({"alg":"HS256","kid":"r1"})", kHs256Token), TokenFailure::keyMismatch},
        Case{"alg none", withHeader(R"({"alg":"none","kid":"h1"})", kHs256Token),
             TokenFailure::unsupportedAlgorithm},
        Case{"alg RS512", withHeader(R"({"alg":"RS512","kid":"r1"})", kRs256Token),
             TokenFailure::unsupportedAlgorithm},
        Case{"no kid in a set of three", withHeader(R"({"alg":"HS256"})", kHs256Token),
             TokenFailure::unknownKey},
        Case{"a kid not a string", withHeader(R"({"alg":"HS256","kid":1})", kHs256Token),
             TokenFailure::malformed},
        Case{"critical extensions",
             withHeader(R"({"alg":"HS256","kid":"h1","crit":["b64"]})", kHs256Token),
             TokenFailure::malformed},
        Case{"header not JSON", withHeader("{alg", kHs256Token), TokenFailure::malformed},
        Case{"four parts", kHs256Token + ".x", TokenFailure::malformed},
        Case{"empty", "", TokenFailure::malformed},
        Case{"too long", std::string(kMaxTokenLength + 1, 'a'), TokenFailure::malformed}));

}  // namespace
}  // namespace quillbox::access
