// Uses only portable means to prepare the disk, so that it runs on the Windows build as well.
#include "platform/contained_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using quillbox::testing::TempDir;

struct Case {
  std::string path;  // below the temporary folder, with "/" between levels
  FsError error;
};

class ContainedFile : public ::testing::Test {
 protected:
  ContainedFile() {
    dir_.write("store/a.txt", "inside");
    dir_.write("store/sub/b.txt", "deeper");
    dir_.write("secret.txt", "outside");
  }

  std::string native(const std::string& relative) const {
    return (dir_.path() / fs::path(relative).make_preferred()).string();
  }

  OpenFile open(const std::string& relative, FsError& error) const {
    FileStatus status;
    return openRegularFileInside(native("store"), native(relative), status, error);
  }

  void check(const std::vector<Case>& cases) const {
    for (const Case& c : cases) {
      FsError error = FsError::none;
      OpenFile file = open(c.path, error);
      EXPECT_EQ(error, c.error) << c.path;
      EXPECT_EQ(file.isOpen(), c.error == FsError::none) << c.path;
    }
  }

  TempDir dir_;
};

TEST_F(ContainedFile, OpensOnlyRegularFilesBelowTheRoot) {
  FsError error = FsError::other;
  FileStatus status;
  OpenFile file = openRegularFileInside(native("store"), native("store/a.txt"), status, error);
  ASSERT_TRUE(file.isOpen());
  EXPECT_EQ(status.kind, FileKind::regular);
  EXPECT_EQ(status.size, 6u);
  char bytes[6];
  EXPECT_EQ(file.readAt(0, bytes, sizeof bytes), 6u);
  EXPECT_EQ(std::string(bytes, 6), "inside");

  check({
      {"store/sub/b.txt", FsError::none},
      {"store/missing.txt", FsError::notFound},
      {"store/nowhere/missing.txt", FsError::notFound},
      {"store/a.txt/below", FsError::notFound},
      {"store/sub", FsError::notFound},
      {"store", FsError::notFound},
      // Dots climb out lexically; the file found there is not inside.
      {"store/../secret.txt", FsError::notFound},
      {"store/sub/../../secret.txt", FsError::notFound},
      {"store/a.txt\0.html"s, FsError::notFound},
  });
}

TEST_F(ContainedFile, FollowsLinksOnlyToFilesThatStayInside) {
  if constexpr (kPathRules == PathRules::windows) {
    GTEST_SKIP() << "links need privileges on Windows, and wine shows Unix links as their targets";
  }
  fs::create_symlink("a.txt", dir_.path() / "store/to-a");
  fs::create_symlink("../a.txt", dir_.path() / "store/sub/up-to-a");
  fs::create_symlink("../secret.txt", dir_.path() / "store/out");
  fs::create_symlink(dir_.path() / "secret.txt", dir_.path() / "store/absolute-out");
  fs::create_symlink("sub", dir_.path() / "store/to-sub");
  fs::create_symlink("nowhere", dir_.path() / "store/dangling");
  fs::create_symlink("loop", dir_.path() / "store/loop");
  fs::create_directory_symlink("..", dir_.path() / "store/parent");
  check({
      {"store/to-a", FsError::none},
      {"store/sub/up-to-a", FsError::none},
      {"store/to-sub/b.txt", FsError::none},
      {"store/out", FsError::notFound},
      {"store/absolute-out", FsError::notFound},
      {"store/parent/secret.txt", FsError::notFound},
      {"store/to-sub", FsError::notFound},
      {"store/dangling", FsError::notFound},
      {"store/loop", FsError::notFound},
  });
}

TEST_F(ContainedFile, ARootThatIsALinkHoldsWhatLiesInItsTarget) {
  if constexpr (kPathRules == PathRules::windows) {
    GTEST_SKIP() << "links need privileges on Windows, and wine shows Unix links as their targets";
  }
  fs::create_directory_symlink(dir_.path() / "store", dir_.path() / "linked");
  FsError error = FsError::other;
  FileStatus status;
  EXPECT_TRUE(
      openRegularFileInside(native("linked"), native("linked/a.txt"), status, error).isOpen());
  EXPECT_EQ(error, FsError::none);
  EXPECT_FALSE(
      openRegularFileInside(native("linked"), native("secret.txt"), status, error).isOpen());
  EXPECT_EQ(error, FsError::notFound);
}

}  // namespace
}  // namespace quillbox::platform
