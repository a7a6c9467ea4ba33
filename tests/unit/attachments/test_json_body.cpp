#include "attachments/json_body.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "attachments/key_matching.hpp"
#include "platform/paths.hpp"

namespace quillbox::attachments {

void PrintTo(const AttachmentRef& r, std::ostream* os) {
  *os << "{ID=\"" << r.ID << "\" Session=\"" << r.Session << "\" Prop=\"" << r.Prop
      << "\" Filename=\"" << r.Filename << "\"}";
}

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

AttachmentRef fields(std::string id = "", std::string session = "", std::string prop = "",
                     std::string filename = "") {
  return {std::move(id), std::move(session), std::move(prop), std::move(filename)};
}

struct JsonCase {
  std::string name;
  std::string body;
  AttachmentRef expected;
};

void PrintTo(const JsonCase& c, std::ostream* os) {
  *os << c.name;
}

std::string caseName(const ::testing::TestParamInfo<JsonCase>& info) {
  std::string id;
  for (char c : info.param.name)
    id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return id;
}

// Where the platform has no property level, "prop" is never read.
AttachmentRef onThisPlatform(AttachmentRef r) {
  if (!platform::kHasPropLevel) r.Prop.clear();
  return r;
}

class JsonBody : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonBody, FillsMembers) {
  EXPECT_EQ(decodeJsonBody(GetParam().body), onThisPlatform(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Members, JsonBody,
    ::testing::Values(
        JsonCase{"all", R"({"id":"alice","session":"s1","prop":"p7","filename":"a.txt"})",
                 fields("alice", "s1", "p7", "a.txt")},
        JsonCase{"white space around the object", " \r\n\t{ \"id\" : \"alice\" }\n ",
                 fields("alice")},
        JsonCase{"unknown members ignored", R"({"user":"u","id":"alice","ids":"x"})",
                 fields("alice")},
        JsonCase{"names without regard to case",
                 R"({"Id":"a","SESSION":"s","pRoP":"p","FileName":"f"})",
                 fields("a", "s", "p", "f")},
        // U+017F LONG S folds to "s"; dotted and dotless i do not fold to ASCII "i".
        JsonCase{"long s",
                 "{\"\xC5\xBF"
                 "e\xC5\xBF"
                 "sion\":\"s\"}",
                 fields("", "s")},
        JsonCase{"dotted capital i",
                 "{\"\xC4\xB0"
                 "d\":\"x\"}",
                 fields()},
        JsonCase{"dotless i",
                 "{\"\xC4\xB1"
                 "d\":\"x\"}",
                 fields()},
        JsonCase{"escaped name and value", R"({"\u0069d":"\u0061lice\n"})", fields("alice\n")},
        JsonCase{"empty string", R"({"id":""})", fields()},
        JsonCase{"last occurrence counts", R"({"id":"a","id":"b"})", fields("b")},
        JsonCase{"last occurrence across spellings", R"({"id":"a","ID":"b","Id":"c"})",
                 fields("c")},
        JsonCase{"exact name after folded one", R"({"ID":"a","id":"b"})", fields("b")}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    OtherValueTypes, JsonBody,
    ::testing::Values(JsonCase{"number leaves member, others fill", R"({"id":7,"session":"s1"})",
                               fields("", "s1")},
                      JsonCase{"null, bool, array, object",
                               R"({"id":null,"session":true,"prop":["p"],)"
                               R"("filename":{"x":"f"}})",
                               fields()},
                      JsonCase{"non-string after string leaves it",
                               R"({"id":"a","id":7,"id":null,"id":{}})", fields("a")},
                      JsonCase{"nested members do not count",
                               R"({"x":{"id":"n","session":"n"},"y":[{"id":"n"}],"prop":"p"})",
                               fields("", "", "p")},
                      JsonCase{"member after a nested value", R"({"id":{"id":"n"},"session":"s"})",
                               fields("", "s")},
                      JsonCase{"strings in arrays do not count",
                               R"({"list":["id","x"],"id":["y"]})", fields()},
                      JsonCase{"huge exponent", R"({"id":1e999,"session":"s"})", fields("", "s")}),
    caseName);

// A body that is not exactly one well-formed object fills nothing, even members read before
// the fault.
INSTANTIATE_TEST_SUITE_P(
    NotOneObject, JsonBody,
    ::testing::Values(JsonCase{"empty", "", fields()}, JsonCase{"blank", "  \n", fields()},
                      JsonCase{"array", R"([{"id":"a"}])", fields()},
                      JsonCase{"string", R"("id")", fields()}, JsonCase{"null", "null", fields()},
                      JsonCase{"unterminated", R"({"id":"a","session":"s")", fields()},
                      JsonCase{"trailing comma", R"({"id":"a",})", fields()},
                      JsonCase{"trailing data", R"({"id":"a"} x)", fields()},
                      JsonCase{"second object", R"({"id":"a"}{"session":"s"})", fields()},
                      JsonCase{"comment", R"({"id":"a" /* c */})", fields()},
                      JsonCase{"single quotes", R"({'id':'a'})", fields()},
                      JsonCase{"bad escape", R"({"id":"a","session":"\x"})", fields()},
                      JsonCase{"control character in string", "{\"id\":\"a\tb\"}", fields()},
                      JsonCase{"byte order mark", "\xEF\xBB\xBF{\"id\":\"a\"}", fields()},
                      JsonCase{"invalid byte outside strings", "{\"id\":\"a\"}\xFF", fields()},
                      JsonCase{"invalid byte as a value", "{\"id\":\"a\",\"session\":\xFF}",
                               fields()}),
    caseName);

// Bad UTF-8 in strings reads as one U+FFFD per byte; unpaired surrogate escapes as one U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Replacement, JsonBody,
    ::testing::Values(
        JsonCase{"stray byte",
                 "{\"id\":\"a\xFF"
                 "b\"}",
                 fields("a" + kFffd + "b")},
        JsonCase{"truncated sequence", "{\"id\":\"\xE2\x82\"}", fields(kFffd + kFffd)},
        JsonCase{"overlong slash", "{\"id\":\"\xC0\xAF\"}", fields(kFffd + kFffd)},
        JsonCase{"encoded surrogate", "{\"id\":\"\xED\xA0\x80\"}", fields(kFffd + kFffd + kFffd)},
        JsonCase{"above U+10FFFF", "{\"id\":\"\xF4\x90\x80\x80\"}",
                 fields(kFffd + kFffd + kFffd + kFffd)},
        JsonCase{"valid multibyte kept", "{\"id\":\"M\xC3\xBCller \xF0\x9F\x98\x80\"}",
                 fields("M\xC3\xBCller \xF0\x9F\x98\x80")},
        JsonCase{"bad byte in a name",
                 "{\"i\xFF"
                 "d\":\"x\",\"session\":\"s\"}",
                 fields("", "s")},
        JsonCase{"lone high surrogate", R"({"id":"\ud800x"})", fields(kFffd + "x")},
        JsonCase{"lone low surrogate", R"({"id":"\uDC00"})", fields(kFffd)},
        JsonCase{"high surrogate then pair", R"({"id":"\ud800\ud83d\ude00"})",
                 fields(kFffd + "\xF0\x9F\x98\x80")},
        // The escaped quote must not end the string for the replacement scan.
        JsonCase{"after an escaped quote", R"({"session":"\"\\","id":"\ud800"})",
                 fields(kFffd, "\"\\")},
        JsonCase{"escaped backslash before u", R"({"id":"\\ud800"})", fields("\\ud800")},
        JsonCase{"surrogate escape outside a string stays an error", R"({"id":\ud800})", fields()}),
    caseName);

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
