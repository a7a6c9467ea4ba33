#include "attachments/json_body.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "attachments/key_matching.hpp"
#include "platform/paths.hpp"
#include "support/body_cases.hpp"

namespace quillbox::attachments {

namespace {

using testing::BodyCase;
using testing::bodyCaseName;
using testing::fields;
using testing::onThisPlatform;

const std::string kFffd = "\xEF\xBF\xBD";

class JsonBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(JsonBody, FillsMembers) {
  EXPECT_EQ(decodeJsonBody(GetParam().body), onThisPlatform(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Members, JsonBody,
    ::testing::Values(
        BodyCase{"all", R"({"id":"alice","session":"s1","prop":"p7","filename":"a.txt"})",
                 fields("alice", "s1", "p7", "a.txt")},
        BodyCase{"white space around the object", " \r\n\t{ \"id\" : \"alice\" }\n ",
                 fields("alice")},
        BodyCase{"unknown members ignored", R"({"user":"u","id":"alice","ids":"x"})",
                 fields("alice")},
        BodyCase{"names without regard to case",
                 R"({"Id":"a","SESSION":"s","pRoP":"p","FileName":"f"})",
                 fields("a", "s", "p", "f")},
        // U+017F LONG S folds to "s"; dotted and dotless i do not fold to ASCII "i".
        BodyCase{"long s",
                 "{\"\xC5\xBF"
                 "e\xC5\xBF"
                 "sion\":\"s\"}",
                 fields("", "s")},
        BodyCase{"dotted capital i",
                 "{\"\xC4\xB0"
                 "d\":\"x\"}",
                 fields()},
        BodyCase{"dotless i",
                 "{\"\xC4\xB1"
                 "d\":\"x\"}",
                 fields()},
        BodyCase{"escaped name and value", R"({"\u0069d":"\u0061lice\n"})", fields("alice\n")},
        BodyCase{"empty string", R"({"id":""})", fields()},
        BodyCase{"last occurrence counts", R"({"id":"a","id":"b"})", fields("b")},
        BodyCase{"last occurrence across spellings", R"({"id":"a","ID":"b","Id":"c"})",
                 fields("c")},
        BodyCase{"exact name after folded one", R"({"ID":"a","id":"b"})", fields("b")}),
    bodyCaseName);

INSTANTIATE_TEST_SUITE_P(
    OtherValueTypes, JsonBody,
    ::testing::Values(BodyCase{"number leaves member, others fill", R"({"id":7,"session":"s1"})",
                               fields("", "s1")},
                      BodyCase{"null, bool, array, object",
                               R"({"id":null,"session":true,"prop":["p"],)"
                               R"("filename":{"x":"f"}})",
                               fields()},
                      BodyCase{"non-string after string leaves it",
                               R"({"id":"a","id":7,"id":null,"id":{}})", fields("a")},
                      BodyCase{"nested members do not count",
                               R"({"x":{"id":"n","session":"n"},"y":[{"id":"n"}],"prop":"p"})",
                               fields("", "", "p")},
                      BodyCase{"member after a nested value", R"({"id":{"id":"n"},"session":"s"})",
                               fields("", "s")},
                      BodyCase{"strings in arrays do not count",
                               R"({"list":["id","x"],"id":["y"]})", fields()},
                      BodyCase{"huge exponent", R"({"id":1e999,"session":"s"})", fields("", "s")}),
    bodyCaseName);

// A body that is not exactly one well-formed object fills nothing, even members read before
// the fault.
INSTANTIATE_TEST_SUITE_P(
    NotOneObject, JsonBody,
    ::testing::Values(BodyCase{"empty", "", fields()}, BodyCase{"blank", "  \n", fields()},
                      BodyCase{"array", R"([{"id":"a"}])", fields()},
                      BodyCase{"string", R"("id")", fields()}, BodyCase{"null", "null", fields()},
                      BodyCase{"unterminated", R"({"id":"a","session":"s")", fields()},
                      BodyCase{"trailing comma", R"({"id":"a",})", fields()},
                      BodyCase{"trailing data", R"({"id":"a"} x)", fields()},
                      BodyCase{"second object", R"({"id":"a"}{"session":"s"})", fields()},
                      BodyCase{"comment", R"({"id":"a" /* c */})", fields()},
                      BodyCase{"single quotes", R"({'id':'a'})", fields()},
                      BodyCase{"bad escape", R"({"id":"a","session":"\x"})", fields()},
                      BodyCase{"control character in string", "{\"id\":\"a\tb\"}", fields()},
                      BodyCase{"byte order mark", "\xEF\xBB\xBF{\"id\":\"a\"}", fields()},
                      BodyCase{"invalid byte outside strings", "{\"id\":\"a\"}\xFF", fields()},
                      BodyCase{"invalid byte as a value", "{\"id\":\"a\",\"session\":\xFF}",
                               fields()}),
    bodyCaseName);

// Bad UTF-8 in strings reads as one U+FFFD per byte; unpaired surrogate escapes as one U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Replacement, JsonBody,
    ::testing::Values(
        BodyCase{"stray byte",
                 "{\"id\":\"a\xFF"
                 "b\"}",
                 fields("a" + kFffd + "b")},
        BodyCase{"truncated sequence", "{\"id\":\"\xE2\x82\"}", fields(kFffd + kFffd)},
        BodyCase{"overlong slash", "{\"id\":\"\xC0\xAF\"}", fields(kFffd + kFffd)},
        BodyCase{"encoded surrogate", "{\"id\":\"\xED\xA0\x80\"}", fields(kFffd + kFffd + kFffd)},
        BodyCase{"above U+10FFFF", "{\"id\":\"\xF4\x90\x80\x80\"}",
                 fields(kFffd + kFffd + kFffd + kFffd)},
        BodyCase{"valid multibyte kept", "{\"id\":\"M\xC3\xBCller \xF0\x9F\x98\x80\"}",
                 fields("M\xC3\xBCller \xF0\x9F\x98\x80")},
        BodyCase{"bad byte in a name",
                 "{\"i\xFF"
                 "d\":\"x\",\"session\":\"s\"}",
                 fields("", "s")},
        BodyCase{"lone high surrogate", R"({"id":"\ud800x"})", fields(kFffd + "x")},
        BodyCase{"lone low surrogate", R"({"id":"\uDC00"})", fields(kFffd)},
        BodyCase{"high surrogate then pair", R"({"id":"\ud800\ud83d\ude00"})",
                 fields(kFffd + "\xF0\x9F\x98\x80")},
        // The escaped quote must not end the string for the replacement scan.
        BodyCase{"after an escaped quote", R"({"session":"\"\\","id":"\ud800"})",
                 fields(kFffd, "\"\\")},
        BodyCase{"escaped backslash before u", R"({"id":"\\ud800"})", fields("\\ud800")},
        BodyCase{"surrogate escape outside a string stays an error", R"({"id":\ud800})", fields()}),
    bodyCaseName);

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonBodyDepth, DeepValidDocumentStillFillsTopLevelMembers) {
  // With the top-level object, 9,999 arrays make 10,000 levels.
  std::string body = "{\"deep\":" + nested(9999) + ",\"id\":\"alice\"}";
  EXPECT_EQ(decodeJsonBody(body).ID, "alice");
}

TEST(JsonBodyDepth, HostileNestingFillsNothing) {
  EXPECT_EQ(decodeJsonBody("{\"id\":\"alice\",\"deep\":" + nested(10000) + "}"), AttachmentRef{});
  // Far deeper than any limit, unbalanced: rejected without exhausting the stack.
  EXPECT_EQ(decodeJsonBody("{\"id\":\"a\",\"x\":" + std::string(4'000'000, '[')), AttachmentRef{});
}

TEST(MemberNameFolding, MatchesOnlyWhatSimpleCaseFoldingEquates) {
  struct Case {
    std::string key;
    std::string_view name;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"ID", "id", true},
      {"\xC5\xBF"
       "ession",
       "session", true},
      {"\xE2\x84\xAA"
       "ey",
       "key", true},  // U+212A KELVIN SIGN
      {"\xE2\x84\xAA"
       "ey",
       "sey", false},
      {"\xC5\xBF"
       "d",
       "kd", false},
      {"id ", "id", false},
      {"i", "id", false},
      {"", "id", false},
      {"\xC5", "s", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(foldEquals(c.key, c.name), c.equal) << c.key;
}

}  // namespace
}  // namespace quillbox::attachments
