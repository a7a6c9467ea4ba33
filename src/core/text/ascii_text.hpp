#pragma once

#include <string>
#include <string_view>

// Small ASCII text helpers shared by the parsers and the rules. Only ASCII letters change
// case here: every other byte, UTF-8 included, stays as it is.
namespace quillbox::core {

// The value of one hexadecimal digit in either case, or -1.
constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char asciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline void lowerAsciiInPlace(std::string& text) {
  for (char& c : text)
    c = asciiLower(c);
}

inline std::string asciiLowered(std::string_view text) {
  std::string out(text);
  lowerAsciiInPlace(out);
  return out;
}

// Removes the bytes for which isTrimmed holds from both ends.
template <typename Predicate>
constexpr std::string_view trimmedBy(std::string_view text, Predicate isTrimmed) {
  while (!text.empty() && isTrimmed(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isTrimmed(text.back()))
    text.remove_suffix(1);
  return text;
}

// Space and horizontal tab: the optional white space around HTTP list items and values.
constexpr bool isSpaceOrTab(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace quillbox::core
