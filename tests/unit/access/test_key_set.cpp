#include "access/key_set.hpp"

#include <gtest/gtest.h>

#include <string>

#include "unit/access/sample_keys.hpp"

namespace quillbox::access {
namespace {

using namespace testing::sample;

struct Document {
  std::string name;
  std::string json;
  std::size_t keys;    // 0: refused
  std::string reason;  // the start of the reason when refused
};

void PrintTo(const Document& d, std::ostream* os) {
  *os << d.name;
}

class KeySetDocuments : public ::testing::TestWithParam<Document> {};

TEST_P(KeySetDocuments, KeepTheUsableKeysOrSayWhatIsWrong) {
  const Document& d = GetParam();
  std::string reason;
  std::optional<KeySet> keys = parseKeySet(d.json, reason);
  if (d.keys == 0) {
    EXPECT_FALSE(keys.has_value());
    EXPECT_TRUE(reason.starts_with(d.reason)) << reason;
    // Never any key material in the reason.
    EXPECT_EQ(reason.find(kSecret.substr(0, 12)), std::string::npos);
  } else {
    ASSERT_TRUE(keys.has_value()) << reason;
    EXPECT_EQ(keys->size(), d.keys);
  }
}

std::string set(const std::string& members) {
  return R"({"keys":[)" + members + "]}";
}

INSTANTIATE_TEST_SUITE_P(
    Parse, KeySetDocuments,
    ::testing::Values(
        Document{"three kinds", sampleKeySet(), 3, ""},
        Document{"a key of other use and an unknown type passed over",
                 set(rsaKey("a") + R"(,{"kty":"RSA","use":"enc","n":"AQAB","e":"AQAB"},)" +
                     R"({"kty":"OKP","crv":"Ed25519","x":"AA"})"),
                 1, ""},
        Document{"a key for another algorithm passed over",
                 set(rsaKey("a") + "," + R"({"kty":"oct","alg":"HS512","k":")" + kSecret + R"("})"),
                 1, ""},
        Document{"another curve passed over",
                 set(ecKey("a") + R"(,{"kty":"EC","crv":"P-384","x":"AA","y":"AA"})"), 1, ""},
        Document{"its own algorithm named",
                 set(R"({"kty":"EC","crv":"P-256","alg":"ES256","x":")" + kEcX + R"(","y":")" +
                     kEcY + R"("})"),
                 1, ""},
        Document{"key_ops without verify passed over",
                 set(rsaKey("a") + R"(,{"kty":"oct","key_ops":["sign"],"k":")" + kSecret + R"("})"),
                 1, ""},
        Document{"not JSON", "{\"keys\": [", 0, "not JSON"},
        Document{"no keys member", R"({"kty":"RSA"})", 0, "not a key set"},
        Document{"keys not an array", R"({"keys":{}})", 0, "not a key set"},
        Document{"an empty set", set(""), 0, "no usable key"},
        Document{"only unusable keys", set(R"({"kty":"RSA","use":"enc","n":"AQAB","e":"AQAB"})"), 0,
                 "no usable key"},
        Document{"an entry not an object", set(rsaKey("a") + ",7"), 0, "key 2: not an object"},
        Document{"a kid not a string", set(R"({"kty":"oct","kid":7,"k":")" + kSecret + R"("})"), 0,
                 "key 1: member \"kid\""},
        Document{"no kty", set(R"({"k":")" + kSecret + R"("})"), 0,
                 "key 1: member \"kty\" missing"},
        Document{"a short secret", set(R"({"kty":"oct","k":"c2hvcnQ"})"), 0,
                 "key 1: secret shorter than 32 bytes"},
        Document{"padded base64", set(R"({"kty":"oct","k":")" + kSecret + R"(="})"), 0,
                 "key 1: member \"k\" is not base64url"},
        Document{"an RSA key without e", set(R"({"kty":"RSA","kid":"r","n":")" + kRsaN + R"("})"),
                 0, "key 1 (kid \"r\"): member \"e\" missing"},
        Document{"a short RSA key",
                 set(R"({"kty":"RSA","n":")" + kRsaN.substr(0, 168) + R"(","e":"AQAB"})"), 0,
                 "key 1: RSA key shorter than 2048 bits"},
        Document{"a point off the curve",
                 set(R"({"kty":"EC","crv":"P-256","x":")" + kEcX + R"(","y":")" + kEcX + R"("})"),
                 0, "key 1: not a point of the P-256 curve"},
        Document{"a coordinate too short",
                 set(R"({"kty":"EC","crv":"P-256","x":"AQAB","y":")" + kEcY + R"("})"), 0,
                 "key 1: P-256 coordinates must be 32 bytes each"},
        Document{"two usable keys with one kid", set(rsaKey("a") + "," + ecKey("a")), 0,
                 "key 2 (kid \"a\"): another usable key has the same kid"}));

TEST(KeySet, TheKidPicksTheKeyAndASetOfOneNeedsNone) {
  std::string reason;
  std::optional<KeySet> three = parseKeySet(sampleKeySet(), reason);
  ASSERT_TRUE(three.has_value()) << reason;
  ASSERT_NE(three->keyFor("e1"), nullptr);
  EXPECT_EQ(three->keyFor("e1")->key.algorithm(), Algorithm::es256);
  EXPECT_EQ(three->keyFor("h1")->key.algorithm(), Algorithm::hs256);
  EXPECT_EQ(three->keyFor("r9"), nullptr);
  EXPECT_EQ(three->keyFor(std::nullopt), nullptr);

  std::optional<KeySet> one = parseKeySet(R"({"keys":[)" + ecKey("e1") + "]}", reason);
  ASSERT_TRUE(one.has_value()) << reason;
  EXPECT_NE(one->keyFor(std::nullopt), nullptr);
  EXPECT_NE(one->keyFor("e1"), nullptr);
  EXPECT_EQ(one->keyFor("e2"), nullptr);
  std::optional<KeySet> unnamed =
      parseKeySet(R"({"keys":[{"kty":"oct","k":")" + kSecret + R"("}]})", reason);
  ASSERT_TRUE(unnamed.has_value()) << reason;
  EXPECT_NE(unnamed->keyFor("anything"), nullptr);
}

}  // namespace
}  // namespace quillbox::access
