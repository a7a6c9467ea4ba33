// The Windows layer's own calls for the link rule, on the files wine can make: it has no real
// reparse points, so links themselves are covered by the pure rules (test_reparse_points.cpp).
#include "platform/windows/links.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/paths.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::platform::windows {
namespace {

using quillbox::testing::TempDir;

class WindowsLinks : public ::testing::Test {
 protected:
  std::string at(const std::string& relative) const {
    return dir_.path().string() + pathSeparator() + relative;
  }
  TempDir dir_;
};

TEST_F(WindowsLinks, EntryKindAtTellsFilesFromFoldersAndMissingEntries) {
  dir_.write("docs/alice/a.txt", "x");
  struct Case {
    std::string relative;
    FsError error;
    EntryKind kind;
  };
  const std::vector<Case> cases = {
      {"docs\\alice\\a.txt", FsError::none, EntryKind::regular},
      {"docs\\alice", FsError::none, EntryKind::directory},
      {"docs\\alice\\missing.txt", FsError::notFound, EntryKind::other},
      {"docs\\missing\\a.txt", FsError::notFound, EntryKind::other},
      // Not a device under the extended-length prefix, just a name that is not there.
      {"docs\\alice\\NUL", FsError::notFound, EntryKind::other},
  };
  for (const Case& c : cases) {
    EntryKind kind = EntryKind::symlink;
    EXPECT_EQ(entryKindAt(at(c.relative), kind), c.error) << c.relative;
    EXPECT_EQ(kind, c.kind) << c.relative;
  }
}

TEST_F(WindowsLinks, OpensWithinComparesFinalPaths) {
  dir_.write("docs/alice/a.txt", "inside");
  dir_.write("docs2/b.txt", "beside");
  dir_.write("secret.txt", "outside");
  struct Case {
    std::string file;
    std::string folder;
    bool within;
  };
  const std::vector<Case> cases = {
      {"docs\\alice\\a.txt", "docs", true},
      {"docs\\alice\\a.txt", "docs\\", true},
      {"docs/alice/../alice/a.txt", "DOCS", true},
      {"docs2\\b.txt", "docs", false},
      {"secret.txt", "docs", false},
      {"docs\\alice\\a.txt", "missing", false},
  };
  for (const Case& c : cases) {
    FsError error = FsError::other;
    OpenFile file = OpenFile::open(at(c.file), error);
    ASSERT_EQ(error, FsError::none) << c.file;
    EXPECT_EQ(opensWithin(file, at(c.folder)), c.within) << c.file << " in " << c.folder;
  }
  EXPECT_FALSE(opensWithin(OpenFile(), at("docs")));
}

}  // namespace
}  // namespace quillbox::platform::windows
