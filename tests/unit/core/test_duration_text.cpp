#include "core/text/duration_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace quillbox::core {
namespace {

struct DurationCase {
  std::int64_t nanoseconds;
  std::string text;
};

// Keeps test names readable.
void PrintTo(const DurationCase& c, std::ostream* os) {
  *os << c.nanoseconds << "ns";
}

class DurationTextTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationTextTest, FormatsWithTheUnitAndDecimalsItNeeds) {
  EXPECT_EQ(durationText(std::chrono::nanoseconds(GetParam().nanoseconds)), GetParam().text);
}

constexpr std::int64_t kSecond = 1'000'000'000;

INSTANTIATE_TEST_SUITE_P(Examples, DurationTextTest,
                         ::testing::Values(DurationCase{0, "0s"},
                                           DurationCase{41'200, "41.2\u00b5s"},
                                           DurationCase{1'204'517, "1.204517ms"},
                                           DurationCase{123 * kSecond + kSecond / 2, "2m3.5s"},
                                           DurationCase{90 * kSecond, "1m30s"},
                                           DurationCase{3600 * kSecond + kSecond / 4, "1h0m0.25s"},
                                           DurationCase{3661 * kSecond, "1h1m1s"},
                                           DurationCase{100 * 3600 * kSecond, "100h0m0s"},
                                           // Only trailing zeros go; inner ones stay.
                                           DurationCase{1'050, "1.05\u00b5s"},
                                           DurationCase{kSecond + 1, "1.000000001s"},
                                           DurationCase{20'000'000, "20ms"}));

INSTANTIATE_TEST_SUITE_P(
    UnitBoundaries, DurationTextTest,
    ::testing::Values(DurationCase{1, "1ns"}, DurationCase{999, "999ns"},
                      DurationCase{1'000, "1\u00b5s"}, DurationCase{999'999, "999.999\u00b5s"},
                      DurationCase{1'000'000, "1ms"}, DurationCase{kSecond - 1, "999.999999ms"},
                      DurationCase{kSecond, "1s"}, DurationCase{60 * kSecond - 1, "59.999999999s"},
                      DurationCase{60 * kSecond, "1m0s"},
                      DurationCase{3600 * kSecond - 1, "59m59.999999999s"},
                      DurationCase{3600 * kSecond, "1h0m0s"},
                      // The longest texts there are.
                      DurationCase{INT64_MIN, "-2562047h47m16.854775808s"},
                      DurationCase{INT64_MAX, "2562047h47m16.854775807s"}));

TEST(DurationTextAppend, AddsToWhatIsAlreadyThere) {
  std::string out = "took ";
  appendDurationText(out, std::chrono::microseconds(5));
  EXPECT_EQ(out, "took 5\u00b5s");
}

}  // namespace
}  // namespace quillbox::core
