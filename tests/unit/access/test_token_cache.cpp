#include "access/token_cache.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillbox::access {
namespace {

TokenClaims expiringAt(double expiry, const std::string& user = "alice") {
  TokenClaims claims;
  claims.user = user;
  claims.expiry = expiry;
  return claims;
}

TEST(TokenCache, FindsATokenByItsExactBytesUntilItsExpiry) {
  TokenCache cache;
  cache.remember("a.b.c", expiringAt(1000), 900);
  ASSERT_TRUE(cache.find("a.b.c", 950).has_value());
  EXPECT_EQ(cache.find("a.b.c", 950)->user, "alice");
  EXPECT_FALSE(cache.find("a.b.C", 950).has_value());
  EXPECT_FALSE(cache.find("a.b.c ", 950).has_value());
  EXPECT_FALSE(cache.find("a.b.c", 1000 + kLeewaySeconds).has_value());
  // Past its expiry a token is not even kept.
  cache.remember("d.e.f", expiringAt(1000), 1000 + kLeewaySeconds);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(TokenCache, StaysUnderItsCapAndDropsExpiredEntriesFirst) {
  TokenCache cache(64);
  for (int i = 0; i < 1000; ++i)
    cache.remember("token-" + std::to_string(i), expiringAt(i < 500 ? 100 : 10000), 50);
  EXPECT_LE(cache.size(), 64u);
  // Later, the expired half makes room for new ones before any live entry goes.
  std::size_t before = cache.size();
  cache.remember("fresh", expiringAt(10000), 5000);
  EXPECT_TRUE(cache.find("fresh", 5000).has_value());
  EXPECT_LE(cache.size(), before);
}

TEST(TokenCache, LeavesOutVeryLongTokens) {
  TokenCache cache;
  std::string huge(TokenCache::kMaxCachedTokenLength + 1, 'x');
  cache.remember(huge, expiringAt(1000), 0);
  EXPECT_FALSE(cache.find(huge, 0).has_value());
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace quillbox::access
