#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// The parts of the console output rules that need no system call, kept apart so that they are
// tested on every host.
namespace quillbox::platform::windows {

// Whether the name of the pipe behind a standard stream is that of a Cygwin or MSYS terminal,
// such as \msys-1888ae32e00d56aa-pty0-to-master.
inline bool isCygwinTerminalPipeName(std::wstring_view name) {
  return (name.find(L"msys-") != std::wstring_view::npos ||
          name.find(L"cygwin-") != std::wstring_view::npos) &&
         name.find(L"-pty") != std::wstring_view::npos;
}

// Console text attributes: the low four bits are the foreground colour.
inline constexpr std::uint16_t kForegroundBlue = 0x1;
inline constexpr std::uint16_t kForegroundGreen = 0x2;
inline constexpr std::uint16_t kForegroundRed = 0x4;
inline constexpr std::uint16_t kForegroundIntense = 0x8;
inline constexpr std::uint16_t kForegroundMask = 0xF;

// The bright foreground of the colour codes 90 to 97 (black, red, green, yellow, blue, magenta,
// cyan, white); the colour code's bits run red, green, blue, the console's blue, green, red.
inline std::uint16_t brightForeground(int code) {
  int colour = code - 90;
  std::uint16_t attributes = kForegroundIntense;
  if (colour & 1) attributes |= kForegroundRed;
  if (colour & 2) attributes |= kForegroundGreen;
  if (colour & 4) attributes |= kForegroundBlue;
  return attributes;
}

// One step of writing a colour line to a console that does not read escape sequences: either
// text to write as it is, or the attributes to set before the text that follows.
struct ConsoleStep {
  std::string_view text;
  std::optional<std::uint16_t> attributes;

  bool operator==(const ConsoleStep&) const = default;
};

// The attributes after the parameters of one "ESC [ ... m" sequence: a code from 90 to 97 sets
// that bright foreground and keeps the background; 0 (or nothing) restores initial; other
// codes change nothing.
inline std::uint16_t attributesAfter(std::string_view parameters, std::uint16_t current,
                                     std::uint16_t initial) {
  for (;;) {
    std::size_t end = parameters.find(';');
    std::string_view code = parameters.substr(0, end);
    if (code.empty() || code == "0") {
      current = initial;
    } else if (code.size() == 2 && code[0] == '9' && code[1] >= '0' && code[1] <= '7') {
      current = static_cast<std::uint16_t>((current & ~kForegroundMask) |
                                           brightForeground(90 + (code[1] - '0')));
    }
    if (end == std::string_view::npos) return current;
    parameters.remove_prefix(end + 1);
  }
}

// Splits line into console steps. Escape sequences are read as the escape filter reads them
// (ESC "[" up to a letter or "@"; ESC and one other byte); those that end in "m" become
// attribute changes, the others are dropped, since such a console would show them as text.
inline std::vector<ConsoleStep> consoleSteps(std::string_view line, std::uint16_t current,
                                             std::uint16_t initial) {
  constexpr char kEscape = '\x1b';
  auto endsSequence = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '@';
  };
  std::vector<ConsoleStep> steps;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t escape = line.find(kEscape, i);
    if (escape != i) {
      steps.push_back({line.substr(i, escape - i), std::nullopt});
      if (escape == std::string_view::npos) break;
    }
    i = escape + 1;
    if (i == line.size()) break;
    if (line[i] != '[') {
      ++i;
      continue;
    }
    std::size_t start = ++i;
    while (i < line.size() && !endsSequence(line[i]))
      ++i;
    if (i == line.size()) break;  // unterminated: dropped with the rest of the line
    if (line[i] == 'm') {
      current = attributesAfter(line.substr(start, i - start), current, initial);
      steps.push_back({{}, current});
    }
    ++i;
  }
  return steps;
}

}  // namespace quillbox::platform::windows
