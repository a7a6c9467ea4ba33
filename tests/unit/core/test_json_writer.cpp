#include "core/text/json_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/http/json_reply.hpp"

namespace quillbox::core {
namespace {

using namespace std::string_literals;

struct EscapeCase {
  std::string text;
  std::string json;  // without the surrounding quotes
};

TEST(JsonString, Escaping) {
  const std::vector<EscapeCase> cases = {
      {"", ""},
      {"plain text 123", "plain text 123"},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {"\0"s, "\\u0000"},
      {"\x01\x0b\x1a\x1f", "\\u0001\\u000b\\u001a\\u001f"},
      {"\x7f", "\x7f"},
      {"<>&", "\\u003c\\u003e\\u0026"},
      {"'/ ~", "'/ ~"},
      {"ab<cd\"ef\ngh", "ab\\u003ccd\\\"ef\\ngh"},
      // Valid UTF-8 is written as it is, from the smallest to the largest of each length.
      {"\xC2\x80\xC3\xBC\xDF\xBF", "\xC2\x80\xC3\xBC\xDF\xBF"},
      {"\xE0\xA0\x80\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD",
       "\xE0\xA0\x80\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD"},
      {"\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
       "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {"\xE2\x80\xA8x\xE2\x80\xA9", "\\u2028x\\u2029"},
      {"\xE2\x80\xA7\xE2\x80\xAA", "\xE2\x80\xA7\xE2\x80\xAA"},
      // Each byte outside valid UTF-8 becomes one replacement character.
      {"\xFF", "\\ufffd"},
      {"a\x80z", "a\\ufffdz"},
      {"\xC3", "\\ufffd"},
      {"a\xC3(b", "a\\ufffd(b"},
      {"\xC0\xAF", "\\ufffd\\ufffd"},                        // overlong
      {"\xE0\x9F\xBF", "\\ufffd\\ufffd\\ufffd"},             // overlong
      {"\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},             // surrogate
      {"\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // above U+10FFFF
      {"\xF5\x80", "\\ufffd\\ufffd"},
      {"\xE2\x82x", "\\ufffd\\ufffdx"},           // truncated
      {"\xF0\x9F\x98", "\\ufffd\\ufffd\\ufffd"},  // truncated at the end
      {"\xE2\x80\xE2\x80\xA8", "\\ufffd\\ufffd\\u2028"},
  };
  for (const EscapeCase& c : cases) {
    std::string out = "prefix";
    appendJsonString(out, c.text);
    EXPECT_EQ(out, "prefix\"" + c.json + "\"") << "text: " << c.text;
    EXPECT_EQ(toJson(JsonValue(c.text)), "\"" + c.json + "\"") << "text: " << c.text;
  }
}

TEST(JsonWriter, ScalarsAndEmpties) {
  EXPECT_EQ(toJson(true), "true");
  EXPECT_EQ(toJson(false), "false");
  EXPECT_EQ(toJson("text"), "\"text\"");
  EXPECT_EQ(toJson(JsonValue::array()), "[]");
  EXPECT_EQ(toJson(JsonValue::object()), "{}");
  EXPECT_EQ(toJson(JsonValue::stringArray({})), "[]");
  JsonValue object = JsonValue::object();
  object.set("files", JsonValue::array());
  object.set("map", JsonValue::object());
  EXPECT_EQ(toJson(object), R"({"files":[],"map":{}})");
}

TEST(JsonWriter, ArraysKeepTheirOrder) {
  EXPECT_EQ(toJson(JsonValue::stringArray({"b", "a", "c", "a"})), R"(["b","a","c","a"])");
  JsonValue mixed = JsonValue::array();
  mixed.push(true);
  mixed.push("x");
  mixed.push(JsonValue::stringArray({"y"}));
  mixed.push(JsonValue::object());
  EXPECT_EQ(toJson(mixed), R"([true,"x",["y"],{}])");
}

TEST(JsonWriter, MembersInAscendingByteOrderOfTheirNames) {
  struct OrderCase {
    std::vector<std::string> added;
    std::string json;
  };
  const std::vector<OrderCase> cases = {
      {{"ok", "files"}, R"({"files":"1","ok":"0"})"},
      {{"files", "ok"}, R"({"files":"0","ok":"1"})"},
      // Upper case before lower case, a prefix before its extensions.
      {{"b", "a", "B", "aa", "A"}, R"({"A":"4","B":"2","a":"1","aa":"3","b":"0"})"},
      // Bytes compare unsigned: non-ASCII names come after every ASCII name.
      {{"\xC3\xA9", "z", "\x7f"}, "{\"z\":\"1\",\"\x7f\":\"2\",\"\xC3\xA9\":\"0\"}"},
      {{"", "a"}, R"({"":"0","a":"1"})"},
      // Of two members with one name, the one added last is written.
      {{"x", "a", "x"}, R"({"a":"1","x":"2"})"},
      {{"a", "a"}, R"({"a":"1"})"},
  };
  for (const OrderCase& c : cases) {
    JsonValue object = JsonValue::object();
    for (std::size_t i = 0; i < c.added.size(); ++i)
      object.set(c.added[i], std::to_string(i));
    EXPECT_EQ(toJson(object), c.json);
  }
}

TEST(JsonWriter, NestedValuesAndEscapedNames) {
  JsonValue inner = JsonValue::object();
  inner.set("z", JsonValue::stringArray({"a<b", "c\"d"}));
  inner.set("p\xFF", JsonValue::array());
  JsonValue outer = JsonValue::object();
  outer.set("zz", false);
  outer.set("a&b", std::move(inner));
  EXPECT_EQ(toJson(outer), R"({"a\u0026b":{"p\ufffd":[],"z":["a\u003cb","c\"d"]},"zz":false})");

  JsonValue::Object members;
  members.push_back({"deleted", true});
  members.push_back({"filename", "a.txt"});
  EXPECT_EQ(toJson(JsonValue(std::move(members))), R"({"deleted":true,"filename":"a.txt"})");
}

TEST(JsonWriter, AppendJsonAddsToWhatIsThere) {
  std::string out = "x";
  appendJson(out, JsonValue::stringArray({"a"}));
  EXPECT_EQ(out, R"(x["a"])");
}

TEST(JsonReply, SetsStatusContentTypeAndBody) {
  RequestContext ctx;
  ctx.response.status = 404;
  ctx.response.headers.set("Content-Type", "text/plain; charset=utf-8");
  ctx.response.headers.add("Access-Control-Allow-Origin", "*");
  ctx.response.body = "old";

  JsonValue reply = JsonValue::object();
  reply.set("ok", true);
  reply.set("files", JsonValue::stringArray({"a.txt"}));
  writeJsonReply(ctx, reply);

  EXPECT_EQ(ctx.response.status, 200);
  int contentTypes = 0;
  for (const auto& entry : ctx.response.headers) {
    if (equalsIgnoreCase(entry.name, "Content-Type")) {
      ++contentTypes;
      EXPECT_EQ(entry.value, "application/json");
    }
  }
  EXPECT_EQ(contentTypes, 1);
  ASSERT_NE(ctx.response.headers.get("Access-Control-Allow-Origin"), nullptr);
  EXPECT_FALSE(ctx.response.file.has_value());
  EXPECT_EQ(ctx.response.body, R"({"files":["a.txt"],"ok":true})");
}

}  // namespace
}  // namespace quillbox::core
