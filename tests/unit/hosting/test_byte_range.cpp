#include "hosting/byte_range.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quillbox::hosting {

void PrintTo(const ByteRange& range, std::ostream* out) {
  *out << range.first << "-" << range.last;
}

namespace {

struct RangeCase {
  std::string header;
  std::uint64_t size;
  std::optional<ByteRange> expected;  // nullopt: not satisfiable
};

TEST(ParseByteRange, Table) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::vector<RangeCase> cases = {
      // First and last position.
      {"bytes=0-9", 100, ByteRange{0, 9}},
      {"bytes=0-0", 100, ByteRange{0, 0}},
      {"bytes=99-99", 100, ByteRange{99, 99}},
      {"bytes=10-99", 100, ByteRange{10, 99}},
      {"bytes=95-100", 100, ByteRange{95, 99}},
      {"bytes=95-18446744073709551615", 100, ByteRange{95, 99}},
      {"bytes=007-010", 100, ByteRange{7, 10}},
      // Open end.
      {"bytes=0-", 100, ByteRange{0, 99}},
      {"bytes=90-", 100, ByteRange{90, 99}},
      {"bytes=99-", 100, ByteRange{99, 99}},
      // Suffix: the final count bytes, or all of a shorter file.
      {"bytes=-10", 100, ByteRange{90, 99}},
      {"bytes=-1", 100, ByteRange{99, 99}},
      {"bytes=-100", 100, ByteRange{0, 99}},
      {"bytes=-500", 100, ByteRange{0, 99}},
      {"bytes=-5", 3, ByteRange{0, 2}},
      {"bytes=18446744073709551614-", kMax, ByteRange{kMax - 1, kMax - 1}},
      // Starting at or past the end, or backwards.
      {"bytes=100-", 100, std::nullopt},
      {"bytes=100-200", 100, std::nullopt},
      {"bytes=500-600", 100, std::nullopt},
      {"bytes=10-5", 100, std::nullopt},
      {"bytes=0-", 0, std::nullopt},
      {"bytes=0-0", 0, std::nullopt},
      {"bytes=-5", 0, std::nullopt},
      {"bytes=-0", 100, std::nullopt},
      // Several ranges.
      {"bytes=0-9,20-29", 100, std::nullopt},
      {"bytes=0-9, 20-29", 100, std::nullopt},
      {"bytes=0-9,", 100, std::nullopt},
      {"bytes=,0-9", 100, std::nullopt},
      // Malformed.
      {"bytes=5", 100, std::nullopt},
      {"bytes=", 100, std::nullopt},
      {"bytes=-", 100, std::nullopt},
      {"bytes=1-2-3", 100, std::nullopt},
      {"bytes=0--9", 100, std::nullopt},
      {"bytes=a-9", 100, std::nullopt},
      {"bytes=0-9a", 100, std::nullopt},
      {"bytes=+1-2", 100, std::nullopt},
      {"bytes=0x1-2", 100, std::nullopt},
      {"bytes= 0-9", 100, std::nullopt},
      {"bytes=0 -9", 100, std::nullopt},
      {"bytes=0-9 ", 100, std::nullopt},
      {"bytes =0-9", 100, std::nullopt},
      {"bytes=18446744073709551616-", kMax, std::nullopt},
      {"bytes=0-18446744073709551616", 100, std::nullopt},
      {"bytes=-18446744073709551616", 100, std::nullopt},
      // Other units, or none.
      {"items=0-9", 100, std::nullopt},
      {"bytes:0-9", 100, std::nullopt},
      {"0-9", 100, std::nullopt},
      {"", 100, std::nullopt},
  };
  for (const RangeCase& c : cases) {
    EXPECT_EQ(parseByteRange(c.header, c.size), c.expected) << "'" << c.header << "' of " << c.size;
  }
}

struct RangeHeaderCase {
  std::string header;
  std::uint64_t size;
  RangeRequest expected;
};

// The general rules that downloads follow: what does not parse, or asks for several ranges, is
// ignored; what parses but misses the file is unsatisfiable.
TEST(ReadRangeHeader, Table) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const RangeRequest whole{};
  const RangeRequest unsatisfiable{RangeAnswer::unsatisfiable, {}};
  auto part = [](std::uint64_t first, std::uint64_t last) {
    return RangeRequest{RangeAnswer::partial, {first, last}};
  };
  const std::vector<RangeHeaderCase> cases = {
      {"bytes=0-9", 100, part(0, 9)},
      {"bytes=95-100", 100, part(95, 99)},
      {"bytes=90-", 100, part(90, 99)},
      {"bytes=-10", 100, part(90, 99)},
      {"bytes=-500", 100, part(0, 99)},
      {"Bytes=0-0", 100, part(0, 0)},
      {"bytes= 0-9 ", 100, part(0, 9)},
      // Numbers too large to hold are larger than any file.
      {"bytes=0-99999999999999999999999999", 100, part(0, 99)},
      {"bytes=-99999999999999999999999999", 100, part(0, 99)},
      {"bytes=99999999999999999999999999-", kMax, unsatisfiable},
      // Selecting nothing of the file.
      {"bytes=100-", 100, unsatisfiable},
      {"bytes=100-200", 100, unsatisfiable},
      {"bytes=-0", 100, unsatisfiable},
      {"bytes=0-", 0, unsatisfiable},
      {"bytes=-5", 0, unsatisfiable},
      // Several ranges, or none that parses: the whole file.
      {"bytes=0-9,20-29", 100, whole},
      {"bytes=0-9,", 100, whole},
      {"bytes=10-5", 100, whole},
      {"bytes=500-5", 100, whole},
      {"bytes=5", 100, whole},
      {"bytes=", 100, whole},
      {"bytes=-", 100, whole},
      {"bytes=1-2-3", 100, whole},
      {"bytes=a-9", 100, whole},
      {"bytes=+1-2", 100, whole},
      {"bytes =0-9", 100, whole},
      {"items=0-9", 100, whole},
      {"0-9", 100, whole},
      {"", 100, whole},
  };
  for (const RangeHeaderCase& c : cases) {
    RangeRequest got = readRangeHeader(c.header, c.size);
    EXPECT_EQ(got.answer, c.expected.answer) << "'" << c.header << "' of " << c.size;
    if (c.expected.answer == RangeAnswer::partial) {
      EXPECT_EQ(got.range, c.expected.range) << "'" << c.header << "' of " << c.size;
    }
  }
}

}  // namespace
}  // namespace quillbox::hosting
