#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillbox::platform {
namespace {

struct BaseNameCase {
  std::string_view path;
  std::string_view posix;
  std::string_view windows;
};

TEST(BaseName, BothRuleSets) {
  const std::vector<BaseNameCase> cases = {
      {"", ".", "."},
      {"a", "a", "a"},
      {"a/b", "b", "b"},
      {"a/b//", "b", "b"},
      {"/", "/", "\\"},
      {"///", "/", "\\"},
      {"\\", "\\", "\\"},
      {"/\\/", "\\", "\\"},
      {"a\\b", "a\\b", "b"},
      {"a\\b\\", "a\\b\\", "b"},
      {"..\\x", "..\\x", "x"},
      {"x/..", "..", ".."},
      {"x/ y.txt", " y.txt", " y.txt"},
      // Drives: a letter and a colon, in either case, with or without a separator after.
      {"C:\\Users\\me\\a.txt", "C:\\Users\\me\\a.txt", "a.txt"},
      {"c:/dir/a.txt", "a.txt", "a.txt"},
      {"C:", "C:", "\\"},
      {"C:\\", "C:\\", "\\"},
      {"C:a.txt", "C:a.txt", "a.txt"},
      {"1:a.txt", "1:a.txt", "1:a.txt"},
      {"a:b:c", "a:b:c", "b:c"},
      // UNC: host and share belong to the volume, even when incomplete.
      {"\\\\host\\share", "\\\\host\\share", "\\"},
      {"\\\\host\\share\\", "\\\\host\\share\\", "\\"},
      {"\\\\host\\share\\f.txt", "\\\\host\\share\\f.txt", "f.txt"},
      {"//host/share/dir/f.txt", "f.txt", "f.txt"},
      {"//host/share", "share", "\\"},
      {"\\\\host", "\\\\host", "\\"},
      {"\\\\\\x", "\\\\\\x", "\\"},
      {"\\\\.x", "\\\\.x", "\\"},
      // Device paths: the device name belongs to the volume.
      {"\\\\.\\C:", "\\\\.\\C:", "\\"},
      {"\\\\.\\C:\\dir\\f.txt", "\\\\.\\C:\\dir\\f.txt", "f.txt"},
      {"\\\\?\\C:\\f.txt", "\\\\?\\C:\\f.txt", "f.txt"},
      {"\\\\?\\pipe", "\\\\?\\pipe", "\\"},
      {"\\??\\C:", "\\??\\C:", "\\"},
      {"\\??\\C:\\f.txt", "\\??\\C:\\f.txt", "f.txt"},
      {"\\\\.\\", "\\\\.\\", "\\"},
      {"\\\\?\\UNC\\host\\share", "\\\\?\\UNC\\host\\share", "\\"},
      {"\\\\.\\unc\\host\\share\\f.txt", "\\\\.\\unc\\host\\share\\f.txt", "f.txt"},
  };
  for (const BaseNameCase& c : cases) {
    EXPECT_EQ(posixBaseName(c.path), c.posix) << "path: " << c.path;
    EXPECT_EQ(windowsBaseName(c.path), c.windows) << "path: " << c.path;
    EXPECT_EQ(baseName(c.path, PathRules::posix), c.posix) << "path: " << c.path;
    EXPECT_EQ(baseName(c.path, PathRules::windows), c.windows) << "path: " << c.path;
  }
}

TEST(WindowsVolumeNameLength, Prefixes) {
  const std::vector<std::pair<std::string_view, std::size_t>> cases = {
      {"", 0},
      {"a", 0},
      {"/x", 0},
      {"x:", 2},
      {"C:\\x", 2},
      {"7:\\x", 0},
      {"\\\\host\\share\\x", 12},
      {"//host/share/x", 12},
      {"\\\\host", 6},
      {"\\\\host\\\\x", 7},
      {"\\\\.\\pipe\\name", 8},
      {"\\\\?\\C:", 6},
      {"\\??\\C:\\x", 6},
      {"\\?\\C:", 0},
      {"\\\\.", 3},
      {"\\\\.\\UNCx\\y", 8},
      {"\\\\?\\UNC\\h\\s\\x", 11},
      {"\\\\.\\unc\\h", 9},
  };
  for (const auto& [path, length] : cases) {
    EXPECT_EQ(windowsVolumeNameLength(path), length) << "path: " << path;
  }
}

TEST(PlatformRules, SeparatorAndPropertyLevelFollowTheRules) {
  EXPECT_EQ(pathSeparator(PathRules::posix), '/');
  EXPECT_EQ(pathSeparator(PathRules::windows), '\\');
  EXPECT_EQ(pathSeparator(), pathSeparator(kPathRules));
  EXPECT_EQ(kHasPropLevel, kPathRules == PathRules::posix);
}

struct JoinCase {
  std::string folder;
  std::string_view posix;
  std::string_view windows;
};

TEST(JoinPath, AddsASeparatorOnlyWhereTheFolderLacksOne) {
  const std::vector<JoinCase> cases = {
      {"docs", "docs/x", "docs\\x"},
      {"docs/", "docs/x", "docs/x"},
      {"docs\\", "docs\\/x", "docs\\x"},
      {"", "x", "x"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(joinPath(c.folder, "x", PathRules::posix), c.posix) << "folder: " << c.folder;
    EXPECT_EQ(joinPath(c.folder, "x", PathRules::windows), c.windows) << "folder: " << c.folder;
  }
}

}  // namespace
}  // namespace quillbox::platform
