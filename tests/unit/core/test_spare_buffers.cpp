#include "core/http/spare_buffers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillbox::core {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

std::string bufferOf(std::size_t size) {
  std::string buffer(size, 'x');
  return buffer;
}

TEST(SpareBuffersTest, ReusesTheSmallestSpareThatFits) {
  SpareBuffers spares(16 * kMiB);
  std::string small = bufferOf(1 * kMiB);
  std::string large = bufferOf(4 * kMiB);
  const char* smallData = small.data();
  const char* largeData = large.data();
  spares.give(std::move(large));
  spares.give(std::move(small));

  std::string first = spares.take(kMiB / 2);
  EXPECT_EQ(first.size(), kMiB / 2);
  EXPECT_EQ(first.data(), smallData);

  std::string second = spares.take(3 * kMiB);
  EXPECT_EQ(second.size(), 3 * kMiB);
  EXPECT_EQ(second.data(), largeData);
  EXPECT_EQ(spares.spareBytes(), 0u);
}

TEST(SpareBuffersTest, ATakeLargerThanEverySpareGetsANewBufferAndLeavesTheSpares) {
  SpareBuffers spares(16 * kMiB);
  spares.give(bufferOf(kMiB));
  const std::size_t held = spares.spareBytes();
  std::string fresh = spares.take(2 * kMiB);
  EXPECT_EQ(fresh.size(), 2 * kMiB);
  EXPECT_EQ(spares.spareBytes(), held);
}

TEST(SpareBuffersTest, KeepsNoMoreThanTheLimit) {
  SpareBuffers spares(3 * kMiB);
  for (int i = 0; i < 5; ++i)
    spares.give(bufferOf(kMiB));
  EXPECT_LE(spares.spareBytes(), 3 * kMiB);
  EXPECT_GE(spares.spareBytes(), 2 * kMiB);
}

TEST(SpareBuffersTest, FreesSparesOnlyAfterAWholePeriodWithoutATaker) {
  SpareBuffers spares(16 * kMiB);
  spares.give(bufferOf(kMiB));
  spares.give(bufferOf(kMiB));
  spares.give(spares.take(kMiB));  // in use during this period
  spares.releaseUnused();
  EXPECT_GE(spares.spareBytes(), 2 * kMiB) << "freed in a period that had a taker";
  spares.releaseUnused();
  EXPECT_EQ(spares.spareBytes(), 0u);
}

}  // namespace
}  // namespace quillbox::core
