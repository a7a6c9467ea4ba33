#include "attachments/folder_flushes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillbox::attachments {
namespace {

using platform::FsError;

// A stand-in for the folder flush that counts its calls per folder, holds the first call of
// held until released, and answers each call with the outcome queued for it (none by default).
class FakeFlush {
 public:
  explicit FakeFlush(std::string held = "") : held_(std::move(held)) {}

  FolderFlushes::Flush function() {
    return [this](const std::string& folder) { return flush(folder); };
  }
  void failCall(int number) { failing_ = number; }
  void waitUntilHeld() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return holding_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int calls(const std::string& folder) {
    std::lock_guard lock(mutex_);
    return folder == held_ ? heldCalls_ : otherCalls_;
  }

 private:
  FsError flush(const std::string& folder) {
    std::unique_lock lock(mutex_);
    if (folder != held_) {
      ++otherCalls_;
      return FsError::none;
    }
    const int number = ++heldCalls_;
    if (number == 1) {
      holding_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    return number == failing_ ? FsError::other : FsError::none;
  }

  std::string held_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
  int heldCalls_ = 0;
  int otherCalls_ = 0;
  int failing_ = 0;
};

// Callers that arrive while a flush runs wait for it, then share one more flush: they changed
// the folder after the running one may have read it.
struct Coalescing {
  FakeFlush fake{"docs/u/s"};
  FolderFlushes flushes{fake.function()};
  std::atomic<FsError> leaderOutcome{FsError::other};
  std::vector<FsError> followerOutcomes = std::vector<FsError>(5, FsError::other);
  std::atomic<int> followersDone = 0;

  void run() {
    std::thread leader([&] { leaderOutcome = flushes.flushAfterChange("docs/u/s"); });
    fake.waitUntilHeld();
    std::vector<std::thread> followers;
    for (std::size_t i = 0; i < followerOutcomes.size(); ++i) {
      followers.emplace_back([&, i] {
        followerOutcomes[i] = flushes.flushAfterChange("docs/u/s");
        ++followersDone;
      });
    }
    while (flushes.waitingOn("docs/u/s") < 1 + followerOutcomes.size())
      std::this_thread::yield();
    // The running flush began before their changes: none of them may be done with it.
    EXPECT_EQ(followersDone, 0);
    fake.release();
    leader.join();
    for (std::thread& follower : followers)
      follower.join();
  }
};

TEST(FolderFlushes, CallersWaitingOnARunningFlushShareTheNextOne) {
  Coalescing c;
  c.run();
  EXPECT_EQ(c.fake.calls("docs/u/s"), 2);
  EXPECT_EQ(c.leaderOutcome, FsError::none);
  for (FsError outcome : c.followerOutcomes)
    EXPECT_EQ(outcome, FsError::none);
  // Nothing is kept for a folder nobody waits on.
  EXPECT_EQ(c.flushes.waitingOn("docs/u/s"), 0u);
}

TEST(FolderFlushes, AFailedSharedFlushFailsEveryoneWhoSharedIt) {
  Coalescing c;
  c.fake.failCall(2);
  c.run();
  EXPECT_EQ(c.leaderOutcome, FsError::none);
  for (FsError outcome : c.followerOutcomes)
    EXPECT_EQ(outcome, FsError::other);
  // The next caller gets a flush of its own, and its outcome.
  EXPECT_EQ(c.flushes.flushAfterChange("docs/u/s"), FsError::none);
  EXPECT_EQ(c.fake.calls("docs/u/s"), 3);
}

TEST(FolderFlushes, OtherFoldersDoNotWaitForABusyOne) {
  FakeFlush fake("docs/u/s");
  FolderFlushes flushes(fake.function());
  std::thread leader([&] { (void)flushes.flushAfterChange("docs/u/s"); });
  fake.waitUntilHeld();
  EXPECT_EQ(flushes.flushAfterChange("docs/u/t"), FsError::none);
  EXPECT_EQ(flushes.flushAfterChange("docs/u/t"), FsError::none);
  EXPECT_EQ(fake.calls("docs/u/t"), 2);  // one after the other: each needs its own
  fake.release();
  leader.join();
  EXPECT_EQ(fake.calls("docs/u/s"), 1);
}

}  // namespace
}  // namespace quillbox::attachments
