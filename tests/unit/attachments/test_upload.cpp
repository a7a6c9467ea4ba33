/*
 * Checks that the sweep of staged uploads deletes by time of last write, with one file just past
 * an hour and one just short of it, and that it creates nothing when there is no store. The
 * leftovers are real: a child process stages each file and exits at once, then the test backdates
 * it.
 */
#include "attachments/upload.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "attachments/atomic_file_write.hpp"
#include "platform/fs.hpp"
#include "support/working_folder.hpp"

namespace quillbox::attachments {
namespace {

namespace fs = std::filesystem;

using quillbox::testing::InWorkingFolder;

// A staged upload left behind as by a process that died between write and rename.
fs::path leaveStagedUpload() {
  const fs::path folder = stagingFolder();
  // The child doesn't report the file's name, so the folder is listed before and after the fork
  // and the new entry is the leftover. A second call thus skips the first call's file.
  std::set<fs::path> before;
  for (const auto& entry : fs::directory_iterator(folder))
    before.insert(entry.path());
  pid_t child = ::fork();
  if (child == 0) {
    platform::FsError error;
    platform::StagedFile file = platform::StagedFile::create(stagingFolder(), error);
    ::_exit(file.isOpen() ? 0 : 1);  // no destructor runs
  }
  // Waiting comes before the second listing, or the child might not have created its file yet.
  int status = 0;
  ::waitpid(child, &status, 0);
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!before.count(entry.path())) return entry.path();
  }
  return {};
}

TEST_F(InWorkingFolder, SweepRemovesStagedUploadsOlderThanAnHour) {
  fs::create_directories(stagingFolder());
  const fs::path old = leaveStagedUpload();
  const fs::path young = leaveStagedUpload();
  ASSERT_FALSE(old.empty());
  ASSERT_FALSE(young.empty());
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(old, now - std::chrono::minutes(61));
  fs::last_write_time(young, now - std::chrono::minutes(59));

  sweepStaleUploads();
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(young));
}

TEST_F(InWorkingFolder, SweepWithoutAStoreDoesNothing) {
  sweepStaleUploads();
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

}  // namespace
}  // namespace quillbox::attachments
