#include "platform/windows/reparse_points.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillbox::platform::windows {
namespace {

constexpr std::uint32_t kArchive = 0x20;  // an ordinary file's attribute
constexpr std::uint32_t kReadOnly = 0x1;
constexpr std::uint32_t kDirectoryLink = kAttributeReparsePoint | kAttributeDirectory;
constexpr std::uint32_t kFileLink = kAttributeReparsePoint | kArchive;

struct KindCase {
  const char* what;
  std::uint32_t attributes;
  std::uint32_t tag;
  EntryKind kind;
};

TEST(EntryKindOf, LinksOfEveryKindAreLinksWhateverTheyName) {
  const std::vector<KindCase> cases = {
      {"file", kArchive, 0, EntryKind::regular},
      {"read-only file", kReadOnly, 0, EntryKind::regular},
      {"file without attributes", 0, 0, EntryKind::regular},
      {"folder", kAttributeDirectory, 0, EntryKind::directory},
      {"device", kAttributeDevice, 0, EntryKind::other},
      // Not followed: never a folder, even when the link names one.
      {"symbolic link to a folder", kDirectoryLink, kTagSymlink, EntryKind::symlink},
      {"symbolic link to a file", kFileLink, kTagSymlink, EntryKind::symlink},
      {"junction", kDirectoryLink, kTagMountPoint, EntryKind::symlink},
      {"Linux subsystem link", kFileLink, 0xA000001D, EntryKind::symlink},
      {"any other name surrogate", kDirectoryLink, 0xA0001027, EntryKind::symlink},
      // Reparse points that are the files and folders they seem to be.
      {"cloud file", kFileLink, 0x9000001A, EntryKind::regular},
      {"cloud folder", kDirectoryLink, 0x9000101A, EntryKind::directory},
      {"deduplicated file", kFileLink, 0x80000013, EntryKind::regular},
      {"compressed system file", kFileLink, 0x80000017, EntryKind::regular},
      // Special files.
      {"socket", kFileLink, kTagAfUnix, EntryKind::other},
      {"app alias", kFileLink, kTagAppExecLink, EntryKind::other},
      {"Linux subsystem FIFO", kFileLink, kTagLxFifo, EntryKind::other},
      {"Linux subsystem character device", kFileLink, kTagLxCharacterDevice, EntryKind::other},
      {"Linux subsystem block device", kFileLink, kTagLxBlockDevice, EntryKind::other},
      // The tag only counts on a reparse point; elsewhere the field holds nothing of meaning.
      {"folder with a stray tag", kAttributeDirectory, kTagSymlink, EntryKind::directory},
      {"file with a stray tag", kArchive, kTagAfUnix, EntryKind::regular},
  };
  for (const KindCase& c : cases) {
    EXPECT_EQ(entryKindOf(c.attributes, c.tag), c.kind) << c.what;
  }
}

TEST(IsWithinFolder, WholeLevelsOfTheFinalPath) {
  const std::wstring docs = LR"(\\?\C:\run\docs)";
  struct Case {
    std::wstring path;
    std::wstring folder;
    bool within;
  };
  const std::vector<Case> cases = {
      {LR"(\\?\C:\run\docs\alice\s1\a.txt)", docs, true},
      {LR"(\\?\C:\run\docs\alice\s1\a.txt)", docs + L"\\", true},
      {docs, docs, true},
      {LR"(\\?\C:\)", LR"(\\?\C:\)", true},
      {LR"(\\?\C:\x)", LR"(\\?\C:\)", true},
      {LR"(\\?\C:\run\docs2\a.txt)", docs, false},
      {LR"(\\?\C:\run\secret.txt)", docs, false},
      {LR"(\\?\C:\run)", docs, false},
      {LR"(\\?\D:\run\docs\a.txt)", docs, false},
      {LR"(\\?\UNC\host\share\docs\a)", LR"(\\?\UNC\host\share\docs)", true},
      {LR"(\\?\C:\x)", L"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isWithinFolder(c.path, c.folder), c.within)
        << std::string(c.path.begin(), c.path.end()) << " in "
        << std::string(c.folder.begin(), c.folder.end());
  }
}

}  // namespace
}  // namespace quillbox::platform::windows
