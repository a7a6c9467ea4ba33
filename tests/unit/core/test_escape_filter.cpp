#include "core/text/escape_filter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quillbox::core {
namespace {

struct StripCase {
  std::string name;
  std::string input;
  std::string output;
};

// Keeps test names readable.
void PrintTo(const StripCase& c, std::ostream* os) {
  *os << c.name;
}

class StripEscapesTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripEscapesTest, DropsOnlyTheSequences) {
  std::string out = "kept:";
  appendWithoutEscapes(out, GetParam().input);
  EXPECT_EQ(out, "kept:" + GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StripEscapesTest,
    ::testing::Values(StripCase{"NoEscape", "12:00:00 | 200 | /a\n", "12:00:00 | 200 | /a\n"},
                      StripCase{"Empty", "", ""},
                      StripCase{"ColourAndReset", "\x1b[92m200\x1b[0m", "200"},
                      StripCase{"CsiWithParameters", "a\x1b[1;31;40mb", "ab"},
                      StripCase{"CsiEndsAtAt", "a\x1b[5@b", "ab"},
                      StripCase{"CsiEndsAtFirstLetterOnly", "\x1b[2Jx", "x"},
                      StripCase{"CsiLowerCaseFinal", "\x1b[?25lz", "z"},
                      StripCase{"UnterminatedCsiRunsToEnd", "ab\x1b[12;3", "ab"},
                      StripCase{"EscapeWithOtherByte",
                                "a\x1b"
                                "cb",
                                "ab"},
                      StripCase{"EscapeWithDigit",
                                "a\x1b"
                                "7b",
                                "ab"},
                      StripCase{"EscapeBeforeEscape", "a\x1b\x1b[0mb", "a[0mb"},
                      StripCase{"EscapeAtEnd", "abc\x1b", "abc"},
                      StripCase{"EscapeAlone", "\x1b", ""},
                      StripCase{"EscapeBracketAtEnd", "abc\x1b[", "abc"},
                      StripCase{"OtherControlBytesStay", "a\tb\rc\x07", "a\tb\rc\x07"},
                      StripCase{"Utf8Stays", "41.2\u00b5s", "41.2\u00b5s"}),
    [](const auto& info) { return info.param.name; });

// Records every write and can be told to fail them.
class RecordingWriter final : public platform::OutputWriter {
 public:
  explicit RecordingWriter(std::vector<std::string>& writes, bool fail)
      : writes_(writes), fail_(fail) {}
  std::optional<std::string> write(std::string_view bytes) override {
    writes_.emplace_back(bytes);
    if (fail_) return "disk full";
    return std::nullopt;
  }

 private:
  std::vector<std::string>& writes_;
  bool fail_;
};

TEST(EscapeFilter, WritesTheStrippedLineInOnePiece) {
  std::vector<std::string> writes;
  EscapeFilter filter(std::make_unique<RecordingWriter>(writes, false));
  EXPECT_FALSE(filter.write("x | \x1b[92m200\x1b[0m | /p\x1b[2Jq\n"));
  EXPECT_FALSE(filter.write("plain\n"));
  EXPECT_EQ(writes, (std::vector<std::string>{"x | 200 | /pq\n", "plain\n"}));
}

TEST(EscapeFilter, ReportsSuccessWhateverTheOutputAnswers) {
  std::vector<std::string> writes;
  EscapeFilter filter(std::make_unique<RecordingWriter>(writes, true));
  EXPECT_FALSE(filter.write("\x1b[91mboom\x1b[0m\n"));
  EXPECT_FALSE(filter.write("plain\n"));
  EXPECT_EQ(writes.size(), 2u);
}

}  // namespace
}  // namespace quillbox::core
