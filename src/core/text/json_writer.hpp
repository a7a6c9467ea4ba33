#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillbox::core {

struct JsonMember;

// A JSON reply value: a boolean, a string, an array or an object. Strings hold bytes as
// received; the writer makes them valid UTF-8.
class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Object = std::vector<JsonMember>;

  // Implicit on purpose, so that building a reply reads like the JSON it makes. Only a real
  // bool is a boolean: numbers and pointers must not turn into one unnoticed, and literals
  // stay strings.
  JsonValue(std::same_as<bool> auto flag) : value_(flag) {}
  JsonValue(std::string text);
  JsonValue(std::string_view text);
  JsonValue(const char* text);
  JsonValue(Array elements);
  JsonValue(Object members);

  static JsonValue array();
  static JsonValue object();
  // An array of strings, the shape of every file list.
  static JsonValue stringArray(std::vector<std::string> strings);

  // Appends an element to an array value (ignored on other kinds).
  void push(JsonValue element);
  // Adds a member to an object value (ignored on other kinds). Members are written sorted by
  // name whatever the order of adding; of two members with one name, the later one is written.
  void set(std::string name, JsonValue value);

  bool isBool() const { return std::holds_alternative<bool>(value_); }
  bool isString() const { return std::holds_alternative<std::string>(value_); }
  bool isArray() const { return std::holds_alternative<Array>(value_); }
  bool isObject() const { return std::holds_alternative<Object>(value_); }
  // Each accessor requires the matching kind.
  bool asBool() const { return std::get<bool>(value_); }
  const std::string& asString() const { return std::get<std::string>(value_); }
  const Array& asArray() const { return std::get<Array>(value_); }
  const Object& asObject() const { return std::get<Object>(value_); }

 private:
  std::variant<bool, std::string, Array, Object> value_;
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

// Defined here, where JsonMember is complete (an object value holds a vector of them).
inline JsonValue JsonValue::array() {
  return JsonValue(Array{});
}
inline JsonValue JsonValue::object() {
  return JsonValue(Object{});
}

// Appends the compact JSON text of value: no blanks, object members in ascending byte order of
// their names, "<", ">", "&", U+2028 and U+2029 escaped, each byte of invalid UTF-8 as \ufffd.
void appendJson(std::string& out, const JsonValue& value);
std::string toJson(const JsonValue& value);

// Appends text as a JSON string, quotes included, with the same escaping.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace quillbox::core
