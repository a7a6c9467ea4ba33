#include "hosting/open_file_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "hosting_test_support.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::hosting {
namespace {

using namespace std::chrono_literals;

class OpenFileCacheTest : public ::testing::Test {
 protected:
  OpenFileCacheTest() { dir_.write("a.txt", "alpha"); }

  std::shared_ptr<const CachedFile> openEntry(
      std::chrono::steady_clock::time_point openedAt = std::chrono::steady_clock::now()) const {
    platform::FsError error;
    auto entry = std::make_shared<CachedFile>();
    entry->file = std::make_shared<const platform::OpenFile>(
        platform::OpenFile::open((dir_.path() / "a.txt").string(), error));
    entry->size = 5;
    entry->openedAt = openedAt;
    return entry;
  }

  quillbox::testing::TempDir dir_;
  testing::ManualPeriodicTasks tasks_;
};

TEST_F(OpenFileCacheTest, RegistersOneSweepAtTheGivenInterval) {
  OpenFileCache defaults(tasks_);
  OpenFileCache custom(tasks_, {.reuse = 40ms, .sweepEvery = 20ms});
  ASSERT_EQ(tasks_.tasks().size(), 2u);
  EXPECT_EQ(tasks_.tasks()[0].interval, 5000ms);
  EXPECT_EQ(tasks_.tasks()[1].interval, 20ms);
}

TEST_F(OpenFileCacheTest, EntriesAreReusedUntilSwept) {
  OpenFileCache cache(tasks_, {.reuse = 50ms, .sweepEvery = 10ms});
  EXPECT_EQ(cache.find("/a.txt"), nullptr);
  auto entry = openEntry();
  EXPECT_EQ(cache.insert("/a.txt", entry), entry);
  EXPECT_EQ(cache.find("/a.txt"), entry);
  EXPECT_EQ(cache.find("/b.txt"), nullptr);

  // A sweep within the reuse period keeps the entry.
  tasks_.runAll();
  EXPECT_EQ(cache.find("/a.txt"), entry);

  std::this_thread::sleep_for(80ms);
  tasks_.runAll();
  EXPECT_EQ(cache.find("/a.txt"), nullptr);
  EXPECT_EQ(cache.size(), 0u);
}

TEST_F(OpenFileCacheTest, SweepDropsOnlyExpiredEntries) {
  OpenFileCache cache(tasks_, {.reuse = 10'000ms, .sweepEvery = 5'000ms});
  auto now = std::chrono::steady_clock::now();
  cache.insert("/old", openEntry(now - 11s));
  cache.insert("/fresh", openEntry(now - 9s));
  cache.sweep();
  EXPECT_EQ(cache.find("/old"), nullptr);
  EXPECT_NE(cache.find("/fresh"), nullptr);
}

TEST_F(OpenFileCacheTest, SecondInserterGetsTheFirstEntryAndItsOwnFileCloses) {
  OpenFileCache cache(tasks_);
  auto first = openEntry();
  auto second = openEntry();
  std::weak_ptr<const platform::OpenFile> secondFile = second->file;
  EXPECT_EQ(cache.insert("/a.txt", first), first);
  auto used = cache.insert("/a.txt", std::move(second));
  EXPECT_EQ(used, first);
  EXPECT_TRUE(secondFile.expired());
  EXPECT_EQ(cache.size(), 1u);
}

TEST_F(OpenFileCacheTest, ADroppedFileStaysOpenWhileAReplySendsIt) {
  OpenFileCache cache(tasks_, {.reuse = 0ms, .sweepEvery = 5'000ms});
  std::weak_ptr<const platform::OpenFile> watched;
  std::shared_ptr<const platform::OpenFile> sending;
  {
    auto entry = openEntry(std::chrono::steady_clock::now() - 1s);
    watched = entry->file;
    sending = entry->file;  // what a reply's file slice holds
    cache.insert("/a.txt", std::move(entry));
  }
  cache.sweep();
  EXPECT_EQ(cache.find("/a.txt"), nullptr);
  ASSERT_FALSE(watched.expired());
  char buffer[5];
  EXPECT_EQ(sending->readAt(0, buffer, sizeof buffer), 5u);
  EXPECT_EQ(std::string(buffer, 5), "alpha");
  sending.reset();
  EXPECT_TRUE(watched.expired());
}

TEST_F(OpenFileCacheTest, MissesAreRememberedUpToTheirLimitAndGiveWayToAFile) {
  OpenFileCache cache(tasks_, {.reuse = 10'000ms, .sweepEvery = 5'000ms});
  for (std::size_t i = 0; i < kRememberedMissLimit + 10; ++i)
    cache.rememberMiss("/missing-" + std::to_string(i));
  EXPECT_EQ(cache.size(), kRememberedMissLimit);
  auto first = cache.find("/missing-0");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isMiss());
  EXPECT_EQ(cache.find("/missing-" + std::to_string(kRememberedMissLimit)), nullptr);

  // A file opened after its path missed replaces the miss, and frees a place for another.
  auto entry = openEntry();
  EXPECT_EQ(cache.insert("/missing-0", entry), entry);
  EXPECT_EQ(cache.find("/missing-0"), entry);
  cache.rememberMiss("/another");
  EXPECT_NE(cache.find("/another"), nullptr);
}

// The sweep task stays registered after its cache is gone: running it must neither touch the
// cache's memory (the sanitizer job reports a use after free) nor keep its files open.
TEST_F(OpenFileCacheTest, TheSweepOutlivingItsCacheDoesNothing) {
  std::weak_ptr<const platform::OpenFile> watched;
  {
    OpenFileCache cache(tasks_);
    auto entry = openEntry();
    watched = entry->file;
    cache.insert("/a.txt", std::move(entry));
  }
  EXPECT_TRUE(watched.expired()) << "the cache's files outlived it";
  tasks_.runAll();
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace quillbox::hosting
