#include "access/claim_checks.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

namespace quillbox::access {
namespace {

constexpr double kNow = 1'800'000'000;

struct Case {
  std::string name;
  std::string payload;
  TokenFailure failure;
  bool mayRead = true;
  bool mayWrite = true;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class Claims : public ::testing::TestWithParam<Case> {};

// Issuer and audience set; the user claim "uid".
TEST_P(Claims, AreCheckedByTheRulesAndTheClock) {
  const Case& c = GetParam();
  ClaimRules rules{"https://id.test", "api", "uid"};
  TokenClaims claims;
  TokenFailure failure = readClaims(boost::json::parse(c.payload).as_object(), rules, claims);
  if (failure == TokenFailure::none) failure = checkTimes(claims, kNow);
  EXPECT_EQ(failure, c.failure);
  if (c.failure == TokenFailure::none) {
    EXPECT_EQ(claims.user, "alice");
    EXPECT_EQ(claims.mayRead, c.mayRead);
    EXPECT_EQ(claims.mayWrite, c.mayWrite);
  }
}

// The claims every case shares, then its own (a later duplicate member wins).
std::string payload(const std::string& more) {
  return R"({"uid":"alice","iss":"https://id.test","aud":"api","exp":1800000600)" +
         (more.empty() ? "" : "," + more) + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Check, Claims,
    ::testing::Values(
        Case{"valid", payload(""), TokenFailure::none},
        Case{"aud in an array", payload(R"("aud":["x","api"])"), TokenFailure::none},
        Case{"aud array without it", payload(R"("aud":["x","apis"])"), TokenFailure::wrongAudience},
        Case{"aud missing", R"({"uid":"alice","iss":"https://id.test","exp":1800000600})",
             TokenFailure::wrongAudience},
        Case{"another issuer", payload(R"("iss":"https://id.test/")"), TokenFailure::wrongIssuer},
        Case{"iss not a string", payload(R"("iss":1)"), TokenFailure::wrongIssuer},
        Case{"no exp", R"({"uid":"alice","iss":"https://id.test","aud":"api"})",
             TokenFailure::missingExpiry},
        Case{"exp a string", payload(R"("exp":"1800000600")"), TokenFailure::malformedClaims},
        Case{"exp with a fraction", payload(R"("exp":1800000000.5)"), TokenFailure::none},
        Case{"expired within the leeway", payload(R"("exp":1799999941)"), TokenFailure::none},
        Case{"expired past the leeway", payload(R"("exp":1799999940)"), TokenFailure::expired},
        Case{"nbf within the leeway", payload(R"("nbf":1800000060)"), TokenFailure::none},
        Case{"nbf past the leeway", payload(R"("nbf":1800000061)"), TokenFailure::notYetValid},
        Case{"iat in the future", payload(R"("iat":1800000100)"), TokenFailure::notYetValid},
        Case{"iat in the past", payload(R"("iat":1700000000)"), TokenFailure::none},
        Case{"the user under the default claim only", R"({"sub":"alice","iss":"https://id.test",
             "aud":"api","exp":1800000600})",
             TokenFailure::missingUser},
        Case{"the user a number", payload(R"("uid":7)"), TokenFailure::missingUser},
        Case{"the user empty", payload(R"("uid":"")"), TokenFailure::missingUser},
        Case{"read scope", payload(R"("scope":"openid attachments:read")"), TokenFailure::none,
             true, false},
        Case{"write scope", payload(R"("scope":"attachments:write")"), TokenFailure::none, false,
             true},
        Case{"both scopes", payload(R"("scope":"attachments:write attachments:read")"),
             TokenFailure::none, true, true},
        Case{"a scope of other names", payload(R"("scope":"attachments:readwrite")"),
             TokenFailure::none, false, false},
        Case{"an empty scope", payload(R"("scope":"")"), TokenFailure::none, false, false},
        Case{"a scope not a string", payload(R"("scope":["attachments:read"])"),
             TokenFailure::malformedClaims}));

}  // namespace
}  // namespace quillbox::access
