#include "platform/open_file_limit.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quillbox::platform {
namespace {

// A system that accepts any limit up to its cap, as macOS caps each process below an
// "unlimited" hard limit.
struct CappedSystem {
  std::uint64_t cap;
  std::uint64_t inForce;
  int calls = 0;

  bool trySet(std::uint64_t value) {
    ++calls;
    if (value > cap) return false;
    inForce = value;
    return true;
  }
};

struct LimitCase {
  const char* name;
  std::uint64_t current, ceiling, cap;
  std::uint64_t expected;
};

class HighestAcceptedLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(HighestAcceptedLimit, LeavesTheHighestAcceptedValueInForce) {
  const LimitCase& c = GetParam();
  CappedSystem system{c.cap, c.current};
  std::uint64_t result =
      highestAcceptedLimit(c.current, c.ceiling, [&](std::uint64_t v) { return system.trySet(v); });
  EXPECT_EQ(result, c.expected);
  EXPECT_EQ(system.inForce, c.expected);
  // A binary search over the range: a few dozen calls at most, never one per value.
  EXPECT_LE(system.calls, 66);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HighestAcceptedLimit,
    ::testing::Values(LimitCase{"ceiling_accepted", 1024, 262144, 1048576, 262144},
                      LimitCase{"capped_below_the_ceiling", 256, 262144, 24576, 24576},
                      LimitCase{"cap_one_above_current", 256, 262144, 257, 257},
                      LimitCase{"cap_one_below_ceiling", 256, 262144, 262143, 262143},
                      LimitCase{"nothing_above_current_accepted", 256, 262144, 256, 256},
                      LimitCase{"ceiling_not_above_current", 4096, 1024, 1u << 20, 4096},
                      LimitCase{"unlimited_range", 256, UINT64_MAX, 10240, 10240}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(HighestAcceptedLimitCalls, AnAcceptedCeilingCostsOneCall) {
  CappedSystem system{1u << 20, 1024};
  highestAcceptedLimit(1024, 262144, [&](std::uint64_t v) { return system.trySet(v); });
  EXPECT_EQ(system.calls, 1);
}

}  // namespace
}  // namespace quillbox::platform
