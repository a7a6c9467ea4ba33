// What both implementations of LockedFile and replaceFile keep; portable means only, so the
// Windows build runs these under wine too.
#include "platform/locked_file.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/paths.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::platform {
namespace {

namespace fs = std::filesystem;
using quillbox::testing::TempDir;

class LockedFileTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }
  TempDir dir_;
};

TEST_F(LockedFileTest, CreatesOnlyNewFilesAndOpensOnlyExistingOnes) {
  FsError error = FsError::none;
  LockedFile created = LockedFile::create(path("a"), error);
  ASSERT_EQ(error, FsError::none);
  ASSERT_TRUE(created.isOpen());
  // created is still open here; the name exists all the same, so create fails rather than
  // truncating or sharing the file.
  LockedFile again = LockedFile::create(path("a"), error);
  EXPECT_EQ(error, FsError::other);
  EXPECT_FALSE(again.isOpen());

  LockedFile missing = LockedFile::open(path("nothing"), error);
  EXPECT_EQ(error, FsError::notFound);
  EXPECT_FALSE(missing.isOpen());
  fs::create_directory(dir_.path() / "folder");
  LockedFile folder = LockedFile::open(path("folder"), error);
  // The exact error is left open; only failure is required.
  EXPECT_NE(error, FsError::none);
  EXPECT_FALSE(folder.isOpen());
}

TEST_F(LockedFileTest, WritesAtOffsetsReadsBackAndTruncates) {
  FsError error = FsError::none;
  LockedFile file = LockedFile::create(path("a"), error);
  ASSERT_EQ(error, FsError::none);
  EXPECT_EQ(file.writeAt(0, "hello"), FsError::none);
  EXPECT_EQ(file.writeAt(5, " world"), FsError::none);
  // A write inside the file replaces one byte and keeps the length, so 5 + 6 bytes stay 11.
  EXPECT_EQ(file.writeAt(0, "J"), FsError::none);
  std::string content;
  EXPECT_EQ(file.readAll(content), FsError::none);
  EXPECT_EQ(content, "Jello world");
  EXPECT_EQ(file.size(), 11u);
  EXPECT_TRUE(file.modified().has_value());
  EXPECT_EQ(file.truncate(4), FsError::none);
  EXPECT_EQ(file.size(), 4u);
  // close reports its own result, and the content is then read by name without the handle open.
  EXPECT_EQ(file.close(), FsError::none);
  EXPECT_EQ(dir_.read("a"), "Jell");
}

TEST_F(LockedFileTest, TheLockExcludesEveryOtherHandleUntilItCloses) {
  FsError error = FsError::none;
  LockedFile first = LockedFile::create(path("a"), error);
  ASSERT_TRUE(first.tryLock());
  // Opening needs no lock: the second handle exists while the first holds the lock, and only its
  // tryLock fails.
  LockedFile second = LockedFile::open(path("a"), error);
  ASSERT_EQ(error, FsError::none);
  EXPECT_FALSE(second.tryLock());
  // The lock leaves the content alone: others may still read it.
  EXPECT_EQ(first.writeAt(0, "abc"), FsError::none);
  std::string content;
  EXPECT_EQ(second.readAll(content), FsError::none);
  EXPECT_EQ(content, "abc");
  // Assigning an empty LockedFile closes the old handle, which releases the lock; second can then
  // take it without being reopened.
  first = LockedFile();
  EXPECT_TRUE(second.tryLock());
}

TEST_F(LockedFileTest, ReplaceFileTakesTheNameAndRefusesAFolder) {
  dir_.write("new", "new content");
  dir_.write("old", "old content");
  // The source is the first argument and the target the second: old gets the new content and the
  // name new is gone, so this is a move, not a copy.
  EXPECT_EQ(replaceFile(path("new"), path("old")), FsError::none);
  EXPECT_EQ(dir_.read("old"), "new content");
  EXPECT_FALSE(fs::exists(dir_.path() / "new"));

  // An existing file keeps its permission bits, as an overwrite in place would.
  if constexpr (kPathRules == PathRules::posix) {
    dir_.write("kept", "1");
    dir_.write("keeper", "2");
    // 0600 is set on the target alone. Under a usual mask such as 022 the source has 0644, so
    // finding 0600 afterwards shows that it came from the replaced file.
    fs::permissions(dir_.path() / "keeper", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(replaceFile(path("kept"), path("keeper")), FsError::none);
    EXPECT_EQ(fs::status(dir_.path() / "keeper").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
  }

  dir_.write("another", "x");
  EXPECT_EQ(replaceFile(path("another"), path("fresh")), FsError::none);
  EXPECT_EQ(dir_.read("fresh"), "x");

  dir_.write("third", "y");
  fs::create_directory(dir_.path() / "folder");
  // A refused replacement must leave both sides in place; losing third would lose the only copy of
  // its content.
  EXPECT_NE(replaceFile(path("third"), path("folder")), FsError::none);
  EXPECT_TRUE(fs::is_directory(dir_.path() / "folder"));
  EXPECT_EQ(dir_.read("third"), "y");
}

TEST_F(LockedFileTest, AvailableSpaceIsKnownForAFolder) {
  std::optional<std::uint64_t> space = availableSpace(dir_.path().string());
  ASSERT_TRUE(space.has_value());
  EXPECT_GT(*space, 0u);
  // A path that does not exist gives no value, which keeps unknown apart from a full disk with 0
  // bytes.
  EXPECT_FALSE(availableSpace(path("nothing")).has_value());
}

}  // namespace
}  // namespace quillbox::platform
