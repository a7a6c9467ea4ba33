#include "attachments/atomic_file_write.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/working_folder.hpp"

namespace quillbox::attachments {
namespace {

namespace fs = std::filesystem;

using quillbox::testing::InWorkingFolder;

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
