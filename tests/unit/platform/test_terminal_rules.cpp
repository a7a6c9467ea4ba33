#include "platform/windows/terminal_rules.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace quillbox::platform::windows {

void PrintTo(const ConsoleStep& step, std::ostream* out) {
  if (step.attributes) {
    *out << "attributes 0x" << std::hex << *step.attributes;
  } else {
    *out << "text \"" << step.text << "\"";
  }
}

namespace {

ConsoleStep text(std::string_view t) {
  return {t, std::nullopt};
}
ConsoleStep attributes(std::uint16_t a) {
  return {{}, a};
}

TEST(CygwinTerminalPipeName, NamesAPtyOfCygwinOrMsys) {
  struct Case {
    std::wstring name;
    bool terminal;
  };
  const std::vector<Case> cases = {
      {L"\\msys-1888ae32e00d56aa-pty0-to-master", true},
      {L"\\cygwin-e022582115c10879-pty3-from-master", true},
      {L"\\msys-1888ae32e00d56aa-pipe-0x17", false},
      {L"\\cygwin-e022582115c10879-sockpipe", false},
      {L"\\pty0-to-master", false},
      {L"\\Device\\NamedPipe\\other", false},
      {L"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isCygwinTerminalPipeName(c.name), c.terminal) << c.terminal;
  }
}

TEST(BrightForeground, EachCodeSelectsItsBrightColour) {
  const std::vector<std::uint16_t> expected = {
      kForegroundIntense,                                                        // 90 black
      kForegroundIntense | kForegroundRed,                                       // 91 red
      kForegroundIntense | kForegroundGreen,                                     // 92 green
      kForegroundIntense | kForegroundRed | kForegroundGreen,                    // 93 yellow
      kForegroundIntense | kForegroundBlue,                                      // 94 blue
      kForegroundIntense | kForegroundRed | kForegroundBlue,                     // 95 magenta
      kForegroundIntense | kForegroundGreen | kForegroundBlue,                   // 96 cyan
      kForegroundIntense | kForegroundRed | kForegroundGreen | kForegroundBlue,  // 97 white
  };
  for (int code = 90; code <= 97; ++code) {
    EXPECT_EQ(brightForeground(code), expected[code - 90]) << code;
  }
}

struct StepsCase {
  std::string name;
  std::string line;
  std::uint16_t current;
  std::vector<ConsoleStep> steps;
};

// A console with white text on blue, as the program found it.
constexpr std::uint16_t kInitial = 0x17;

TEST(ConsoleSteps, ColourSequencesBecomeAttributesAndTextStaysAsItIs) {
  const std::vector<StepsCase> cases = {
      {"a log line",
       "12:00:00 | \x1b[92m200\x1b[0m | \x1b[96mGET\x1b[0m | /health | -\n",
       kInitial,
       {text("12:00:00 | "), attributes(0x1A), text("200"), attributes(kInitial), text(" | "),
        attributes(0x1B), text("GET"), attributes(kInitial), text(" | /health | -\n")}},
      // The background is the one in force, the reset goes back to the start-up attributes.
      {"background kept",
       "\x1b[94mx\x1b[0m",
       0x4F,
       {attributes(0x49), text("x"), attributes(kInitial)}},
      {"empty reset",
       "\x1b[91mx\x1b[m",
       kInitial,
       {attributes(0x1C), text("x"), attributes(kInitial)}},
      {"several codes", "\x1b[1;93mx", kInitial, {attributes(0x1E), text("x")}},
      {"other colour codes change nothing",
       "\x1b[31mx",
       kInitial,
       {attributes(kInitial), text("x")}},
      {"no sequences", "plain µs text", kInitial, {text("plain µs text")}},
      {"empty line", "", kInitial, {}},
      // Other sequences would show as text on such a console: they are dropped like the
      // escape filter drops them.
      {"other sequence", "a\x1b[2Kb", kInitial, {text("a"), text("b")}},
      {"escape and one byte", "a\x1bXb", kInitial, {text("a"), text("b")}},
      {"escape at the end", "a\x1b", kInitial, {text("a")}},
      {"unterminated sequence", "a\x1b[91", kInitial, {text("a")}},
      {"sequences only", "\x1b[92m\x1b[0m", kInitial, {attributes(0x1A), attributes(kInitial)}},
  };
  for (const StepsCase& c : cases) {
    EXPECT_EQ(consoleSteps(c.line, c.current, kInitial), c.steps) << c.name;
  }
}

}  // namespace
}  // namespace quillbox::platform::windows
