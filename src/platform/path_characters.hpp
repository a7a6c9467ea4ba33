#pragma once

// The characters the path rules look at, for the rule files of both platforms.
namespace quillbox::platform {

constexpr bool isWindowsSeparator(char c) {
  return c == '\\' || c == '/';
}

constexpr bool isAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Drive letters and Windows names compare without regard to ASCII letter case.
constexpr char asciiUpperForPaths(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace quillbox::platform
