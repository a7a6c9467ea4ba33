#include "attachments/atomic_file_write.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/staged_name.hpp"
#include "support/working_folder.hpp"

namespace quillbox::attachments {
namespace {

namespace fs = std::filesystem;
using platform::FsError;
using quillbox::testing::InWorkingFolder;

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

TEST_F(InWorkingFolder, WritesAndReplacesWholeFilesLeavingOnlyTheFinalNames) {
  fs::create_directories("docs/u/s");
  EXPECT_EQ(writeFileAtomically("docs/u/s", "a.txt", "one"), FsError::none);
  EXPECT_EQ(writeFileAtomically("docs/u/s", "a.txt", "two, longer"), FsError::none);
  EXPECT_EQ(writeFileAtomically("docs/u/s", "empty", ""), FsError::none);
  EXPECT_EQ(dir_.read("docs/u/s/a.txt"), "two, longer");
  EXPECT_EQ(fs::file_size("docs/u/s/empty"), 0u);
  EXPECT_EQ(namesIn("docs/u/s"), (std::set<std::string>{"a.txt", "empty"}));
  // Nothing is staged anywhere else in the store.
  EXPECT_EQ(namesIn("docs"), std::set<std::string>{"u"});
}

TEST_F(InWorkingFolder, FailuresKeepWhatIsThereAndLeaveNoStagedFile) {
  dir_.write("docs/u/s/sub/inside.txt", "kept");
  EXPECT_EQ(writeFileAtomically("docs/u/s", "sub", "x"), FsError::other);
  EXPECT_EQ(dir_.read("docs/u/s/sub/inside.txt"), "kept");
  EXPECT_EQ(writeFileAtomically("docs/u/missing", "a.txt", "x"), FsError::notFound);
  EXPECT_FALSE(fs::exists("docs/u/missing"));
  for (const std::string& name : namesIn("docs/u/s"))
    EXPECT_FALSE(platform::isStagedName(name)) << "left staged: '" << name << "'";
}

}  // namespace
}  // namespace quillbox::attachments
