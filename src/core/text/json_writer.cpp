/*
 * Writes a JsonValue tree as compact JSON text. toJson reserves an estimated size and calls
 * appendJson, which goes down through arrays itself and through objects by way of appendObject and
 * appendMember; strings and member names alike go through appendJsonString. Values are gathered
 * without checking for duplicate names, so order and duplicates are settled only while writing.
 * Each function appends to the same output string, so nested values need no temporary text.
 */
#include "core/text/json_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "core/text/utf8_sequence.hpp"

namespace quillbox::core {
namespace {

// How the string writer treats each byte on its own.
enum class ByteKind : std::uint8_t { plain, ascii, nonAscii };

// Built at compile time, so the string loop classifies a byte with one lookup. Bytes from 0x80
// need their neighbours examined and get a kind of their own.
constexpr std::array<ByteKind, 256> kByteKinds = [] {
  std::array<ByteKind, 256> kinds{};
  for (std::size_t b = 0; b < kinds.size(); ++b) {
    if (b < 0x20 || b == '"' || b == '\\' || b == '<' || b == '>' || b == '&') {
      kinds[b] = ByteKind::ascii;
    } else if (b >= 0x80) {
      kinds[b] = ByteKind::nonAscii;
    } else {
      kinds[b] = ByteKind::plain;
    }
  }
  return kinds;
}();

void appendAsciiEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    default: break;
  }
  constexpr std::string_view kHex = "0123456789abcdef";
  const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(escape, sizeof escape);
}

// A guess at the written size, so that the output grows once for typical replies.
std::size_t estimatedSize(const JsonValue& value) {
  // Five is the length of "false"; the 2 added below stands for quotes or brackets, and the 4 per
  // member for two quotes, a colon and a comma. Escapes are not counted, so the output may still
  // grow.
  if (value.isBool()) return 5;
  if (value.isString()) return value.asString().size() + 2;
  std::size_t size = 2;
  if (value.isArray()) {
    for (const JsonValue& element : value.asArray())
      size += estimatedSize(element) + 1;
  } else {
    for (const JsonMember& member : value.asObject()) {
      size += member.name.size() + 4 + estimatedSize(member.value);
    }
  }
  return size;
}

void appendMember(std::string& out, const JsonMember& member, bool first) {
  if (!first) out.push_back(',');
  appendJsonString(out, member.name);
  out.push_back(':');
  appendJson(out, member.value);
}

void appendObject(std::string& out, const JsonValue::Object& members) {
  out.push_back('{');
  // Handlers usually add members in order already; then no sorting copy is needed.
  auto outOfOrder = std::adjacent_find(
      members.begin(), members.end(),
      [](const JsonMember& a, const JsonMember& b) { return !(a.name < b.name); });
  // The search also stops at equal neighbours, so this direct path runs only when names are
  // strictly ascending and therefore unique.
  if (outOfOrder == members.end()) {
    for (std::size_t i = 0; i < members.size(); ++i)
      appendMember(out, members[i], i == 0);
  } else {
    std::vector<const JsonMember*> sorted;
    // Sorting pointers leaves the caller's members untouched and copies no values.
    sorted.reserve(members.size());
    for (const JsonMember& member : members)
      sorted.push_back(&member);
    // Stable, so that among members of one name the last one added comes last and is written.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const JsonMember* a, const JsonMember* b) { return a->name < b->name; });
    bool first = true;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      // Skips each member followed by one of the same name, so the last of a run remains. Adding
      // b, a, a sorts to a, a, b, and the second a and then b are written. The separate `first`
      // flag is needed because index 0 may be skipped, which would otherwise leave a leading
      // comma.
      if (i + 1 < sorted.size() && sorted[i + 1]->name == sorted[i]->name) continue;
      appendMember(out, *sorted[i], first);
      first = false;
    }
  }
  out.push_back('}');
}

}  // namespace

JsonValue::JsonValue(std::string text) : value_(std::move(text)) {}
JsonValue::JsonValue(std::string_view text) : value_(std::string(text)) {}
// text must be non-null and zero-terminated, as std::string requires.
JsonValue::JsonValue(const char* text) : value_(std::string(text)) {}
JsonValue::JsonValue(Array elements) : value_(std::move(elements)) {}
JsonValue::JsonValue(Object members) : value_(std::move(members)) {}

JsonValue JsonValue::stringArray(std::vector<std::string> strings) {
  Array elements;
  elements.reserve(strings.size());
  // The vector was taken by value, so its strings can be moved out without affecting a caller who
  // passed a copy.
  for (std::string& text : strings)
    elements.emplace_back(std::move(text));
  return JsonValue(std::move(elements));
}

void JsonValue::push(JsonValue element) {
  if (Array* elements = std::get_if<Array>(&value_)) elements->push_back(std::move(element));
}

void JsonValue::set(std::string name, JsonValue value) {
  if (Object* members = std::get_if<Object>(&value_)) {
    // No search for an existing name happens here; appendObject drops earlier duplicates when it
    // writes.
    members->push_back(JsonMember{std::move(name), std::move(value)});
  }
}

void appendJsonString(std::string& out, std::string_view text) {
  // Plain char may be signed, and bytes from 0x80 would then be negative indexes into the table.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  out.push_back('"');
  // Bytes that need no escape are copied in runs; `plainFrom` is where the current run began.
  std::size_t plainFrom = 0;
  std::size_t i = 0;
  while (i < size) {
    const unsigned char c = bytes[i];
    const ByteKind kind = kByteKinds[c];
    if (kind == ByteKind::plain) {
      ++i;
      continue;
    }
    std::size_t length = 1;
    std::string_view escape;
    if (kind == ByteKind::nonAscii) {
      length = utf8SequenceLength(bytes + i, size - i);
      if (length == 0) {
        length = 1;
        escape = "\\ufffd";
      } else if (length == 3 && c == 0xE2 && bytes[i + 1] == 0x80 &&
                 (bytes[i + 2] == 0xA8 || bytes[i + 2] == 0xA9)) {
        // Line and paragraph separators end a line in some script parsers.
        escape = bytes[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
      } else {
        // A sequence kept as it is stays in the current run, so plainFrom does not move.
        i += length;
        continue;
      }
    }
    out.append(text.data() + plainFrom, i - plainFrom);
    // An empty escape means the byte was of the ascii kind, as the other kind has set one by now.
    if (escape.empty()) {
      appendAsciiEscape(out, c);
    } else {
      out.append(escape);
    }
    i += length;
    plainFrom = i;
  }
  out.append(text.data() + plainFrom, size - plainFrom);
  out.push_back('"');
}

void appendJson(std::string& out, const JsonValue& value) {
  if (value.isBool()) {
    out.append(value.asBool() ? "true" : "false");
  } else if (value.isString()) {
    appendJsonString(out, value.asString());
  } else if (value.isArray()) {
    out.push_back('[');
    bool first = true;
    for (const JsonValue& element : value.asArray()) {
      if (!first) out.push_back(',');
      first = false;
      appendJson(out, element);
    }
    out.push_back(']');
  } else {
    // Only the object kind is left here, and asObject requires it; a new kind in the variant would
    // need its own branch before this one.
    appendObject(out, value.asObject());
  }
}

std::string toJson(const JsonValue& value) {
  std::string out;
  out.reserve(estimatedSize(value));
  appendJson(out, value);
  return out;
}

}  // namespace quillbox::core
