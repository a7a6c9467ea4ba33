#include "attachments/atomic_file_write.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace quillbox::attachments {
namespace {

namespace fs = std::filesystem;

// The store lives below the working folder, so each test runs in its own.
class InWorkingFolder : public ::testing::Test {
 protected:
  InWorkingFolder() : previous_(fs::current_path()) { fs::current_path(dir_.path()); }
  ~InWorkingFolder() override { fs::current_path(previous_); }

  quillbox::testing::TempDir dir_;
  fs::path previous_;
};

TEST_F(InWorkingFolder, TheStagingFolderIsMadeOnDemandAndAgainAfterRemoval) {
  fs::create_directories("docs/u/s");
  EXPECT_EQ(writeFileAtomically("docs/u/s/a.txt", "one"), platform::FsError::none);
  EXPECT_TRUE(fs::is_directory(stagingFolder()));
  fs::remove_all(stagingFolder());
  EXPECT_EQ(writeFileAtomically("docs/u/s/a.txt", "two"), platform::FsError::none);
  EXPECT_EQ(dir_.read("docs/u/s/a.txt"), "two");
  EXPECT_TRUE(fs::is_empty(stagingFolder()));
}

}  // namespace
}  // namespace quillbox::attachments
