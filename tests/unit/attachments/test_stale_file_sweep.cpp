#include "attachments/stale_file_sweep.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/paths.hpp"
#include "support/working_folder.hpp"

namespace quillbox::attachments {
namespace {

namespace fs = std::filesystem;
using quillbox::testing::InWorkingFolder;

class Sweep : public InWorkingFolder {
 protected:
  // A file last written age ago.
  void leave(const std::string& path, std::chrono::minutes age) {
    dir_.write(path, "left over");
    fs::last_write_time(dir_.path() / path, fs::file_time_type::clock::now() - age);
  }
  void sweep() { sweepStaleFiles("docs", std::time(nullptr)); }
};

TEST_F(Sweep, RemovesStagedUploadsOlderThanAnHourInEveryAttachmentFolder) {
  const std::chrono::minutes old{61}, young{59};
  std::vector<std::string> gone = {"docs/u/s/ staged-0123456789abcdef",
                                   "docs/u2/s9/ staged-fedcba9876543210"};
  std::vector<std::string> kept = {
      "docs/u/s/ staged-00000000000000aa",  // young: another instance may be writing it
      "docs/u/s/report.pdf",                // a stored file, however old
      "docs/u/s/ notes.txt",                // begins with a space, but no upload made it
      "docs/u/ staged-0123456789abcdef",    // not in an attachment folder
      "docs/ staged-0123456789abcdef",
  };
  const std::string inProperty = "docs/u/s/p1/ staged-0123456789abcdef";
  const std::string tooDeep = "docs/u/s/p1/deeper/ staged-0123456789abcdef";
  (platform::kHasPropLevel ? gone : kept).push_back(inProperty);
  kept.push_back(tooDeep);
  for (const std::string& path : gone)
    leave(path, old);
  for (const std::string& path : kept)
    leave(path, path == kept.front() ? young : old);
  // A folder with a staged name is not a staged file. (The Windows runtime cannot set a folder's
  // time, and there a young folder shows less.)
  fs::create_directories("docs/u/s/ staged-folder");
  std::error_code ignored;
  fs::last_write_time("docs/u/s/ staged-folder", fs::file_time_type::clock::now() - old, ignored);

  sweep();
  for (const std::string& path : gone)
    EXPECT_FALSE(fs::exists(path)) << path;
  for (const std::string& path : kept)
    EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::is_directory("docs/u/s/ staged-folder"));
}

TEST_F(Sweep, EmptiesAndRemovesTheStagingFolderOfEarlierVersions) {
  leave("docs/.incoming/staged-0123456789abcdef", std::chrono::minutes(120));
  leave("docs/.incoming/staged-fedcba9876543210", std::chrono::minutes(5));
  sweep();
  EXPECT_FALSE(fs::exists("docs/.incoming/staged-0123456789abcdef"));
  EXPECT_TRUE(fs::exists("docs/.incoming/staged-fedcba9876543210"));

  // Once the young one is old too, nothing is left of the folder.
  fs::last_write_time("docs/.incoming/staged-fedcba9876543210",
                      fs::file_time_type::clock::now() - std::chrono::hours(2));
  sweep();
  EXPECT_FALSE(fs::exists("docs/.incoming"));
  EXPECT_TRUE(fs::is_directory("docs"));
}

TEST_F(Sweep, WithoutAStoreDoesNothing) {
  sweep();
  EXPECT_TRUE(fs::is_empty(dir_.path()));
  dir_.write("docs", "a file where the store would be");
  sweep();
  EXPECT_EQ(dir_.read("docs"), "a file where the store would be");
}

}  // namespace
}  // namespace quillbox::attachments
