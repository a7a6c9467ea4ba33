/*
 * Exercises the file-system calls against a real temporary folder, with POSIX means to prepare and
 * inspect it: modes, links, a pipe, resource limits and an unprivileged user. Each test gets its
 * own fixture, and so its own TempDir, and turns relative names into paths under it. Tests of
 * staged files add a stage folder beside the final names: content is written to a file there and
 * then committed over the final name, and an empty stage folder afterwards shows that nothing was
 * left. Umask, signal handlers and resource limits belong to the whole process, so tests that
 * change them put them back.
 */
#include "platform/fs.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/plain_user.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using quillbox::testing::TempDir;

// Uses lstat, so a link reports its own mode. The result holds the permission, set-id and sticky
// bits; a path that cannot be inspected gives 0.
unsigned modeOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

// Sets a known file-creation mask for one test, so that expected modes are exact.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

class FsTest : public ::testing::Test {
 protected:
  std::string at(const std::string& relative) const { return (dir_.path() / relative).string(); }

  TempDir dir_;
};

// --- createFolders -------------------------------------------------------------------------

TEST_F(FsTest, CreateFoldersMakesEveryMissingLevelWithMode0755UnderTheMask) {
  ScopedUmask mask(027);
  dir_.write("docs/keep.txt", "");
  // 0700 differs from the 0750 that new levels get, so a call that reset the mode of an existing
  // level would show.
  fs::permissions(dir_.path() / "docs", fs::perms(0700));

  EXPECT_EQ(createFolders(at("docs/alice/s1/p1")), FsError::none);
  for (const char* level : {"docs/alice", "docs/alice/s1", "docs/alice/s1/p1"}) {
    EXPECT_TRUE(fs::is_directory(dir_.path() / level)) << level;
    // 0755 & ~027 = 0750: the mask takes read and execute from others, and the group had no write
    // bit to lose.
    EXPECT_EQ(modeOf(dir_.path() / level), 0750u) << level;
  }
  // An existing level keeps its mode; running again changes nothing and succeeds.
  EXPECT_EQ(modeOf(dir_.path() / "docs"), 0700u);
  EXPECT_EQ(createFolders(at("docs/alice/s1/p1")), FsError::none);
  EXPECT_EQ(createFolders(at("docs//alice/s2/")), FsError::none);
  EXPECT_TRUE(fs::is_directory(dir_.path() / "docs/alice/s2"));
}

TEST_F(FsTest, CreateFoldersUsesALinkToAFolderAsThatLevel) {
  fs::create_directories(dir_.path() / "real");
  fs::create_directory_symlink(dir_.path() / "real", dir_.path() / "docs");
  EXPECT_EQ(createFolders(at("docs/a/b")), FsError::none);
  EXPECT_TRUE(fs::is_directory(dir_.path() / "real/a/b"));
}

TEST_F(FsTest, CreateFoldersFailsWhenALevelIsNotAFolder) {
  dir_.write("docs/alice", "a file where a folder must go");
  fs::create_symlink(dir_.path() / "nowhere", dir_.path() / "dangling");
  for (const char* path : {"docs/alice", "docs/alice/s1", "docs/alice/s1/p1", "dangling/x"}) {
    EXPECT_EQ(createFolders(at(path)), FsError::other) << path;
  }
  EXPECT_EQ(dir_.read("docs/alice"), "a file where a folder must go");
}

TEST_F(FsTest, CreateFoldersRefusesAPathWithANulByte) {
  // In a C string the name would end at the NUL and the call would create x, so the refusal must
  // come before the name reaches the system.
  EXPECT_EQ(createFolders(at("x") + "\0y"s), FsError::other);
  EXPECT_FALSE(fs::exists(dir_.path() / "x"));
}

// --- readFolder ----------------------------------------------------------------------------

TEST_F(FsTest, ReadFolderSortsByBytesAndReportsKindsWithoutFollowingLinks) {
  // Byte order, not natural or locale order: '.' is 0x2E, 'B' 0x42, '_' 0x5F and 'a' 0x61, so a10
  // comes before a9 and the UTF-8 name starting with 0xC3 comes last.
  for (const char* name : {"a9", "a10", "a.pdf", "B.pdf", ".DS_Store", "_", "\xC3\xA9"})
    dir_.write("f/"s + name, "x");
  fs::create_directories(dir_.path() / "f/sub");
  fs::create_directory_symlink(dir_.path() / "f/sub", dir_.path() / "f/linkToSub");
  fs::create_symlink(dir_.path() / "f/nowhere", dir_.path() / "f/dangling");
  ASSERT_EQ(::mkfifo(at("f/pipe").c_str(), 0600), 0);

  std::vector<FolderEntry> entries;
  ASSERT_EQ(readFolder(at("f"), entries), FsError::none);
  std::vector<std::pair<std::string, EntryKind>> got;
  for (const FolderEntry& entry : entries)
    got.emplace_back(entry.name, entry.kind);
  const std::vector<std::pair<std::string, EntryKind>> expected = {
      {".DS_Store", EntryKind::regular}, {"B.pdf", EntryKind::regular},
      {"_", EntryKind::regular},         {"a.pdf", EntryKind::regular},
      {"a10", EntryKind::regular},       {"a9", EntryKind::regular},
      {"dangling", EntryKind::symlink},  {"linkToSub", EntryKind::symlink},
      {"pipe", EntryKind::other},        {"sub", EntryKind::directory},
      {"\xC3\xA9", EntryKind::regular},
  };
  EXPECT_EQ(got, expected);
}

TEST_F(FsTest, ReadFolderOfAnEmptyFolderSucceedsWithNoEntries) {
  fs::create_directories(dir_.path() / "empty");
  // The stale entry shows that the vector is emptied and not appended to.
  std::vector<FolderEntry> entries = {{"stale", EntryKind::regular}};
  EXPECT_EQ(readFolder(at("empty"), entries), FsError::none);
  EXPECT_TRUE(entries.empty());
}

TEST_F(FsTest, ReadFolderThatMayNotBeReadIsOther) {
  fs::create_directories(dir_.path() / "locked");
  fs::permissions(dir_.path() / "locked", fs::perms::none);
  // Permission bits do not stop root, so the read runs as a plain user; the lambda returns the
  // error as an int, and the expected value is cast the same way.
  EXPECT_EQ(quillbox::testing::runAsPlainUser(dir_.path(),
                                              [&] {
                                                std::vector<FolderEntry> entries;
                                                return static_cast<int>(
                                                    readFolder(at("locked"), entries));
                                              }),
            static_cast<int>(FsError::other));
}

// --- removeEntry ---------------------------------------------------------------------------

// What only POSIX systems show (the portable outcomes are in test_fs_contract.cpp): a link is
// removed, not what it points to, and a file in the path is a failure of its own.
TEST_F(FsTest, RemoveEntryTakesLinksNotTheirTargets) {
  dir_.write("target", "kept");
  fs::create_symlink(dir_.path() / "target", dir_.path() / "link");
  fs::create_directories(dir_.path() / "dirTarget/inside");
  fs::create_directory_symlink(dir_.path() / "dirTarget", dir_.path() / "dirLink");

  struct Case {
    std::string relative;
    FsError expected;
    bool goneAfter;
  };
  // target is a regular file, so nothing can exist below it: the removal fails with other, yet the
  // status query finds no entry and goneAfter is true.
  const std::vector<Case> cases = {
      {"link", FsError::none, true},
      {"dirLink", FsError::none, true},
      {"target/below", FsError::other, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(removeEntry(at(c.relative)), c.expected) << c.relative;
    EXPECT_EQ(!fs::exists(fs::symlink_status(dir_.path() / c.relative)), c.goneAfter) << c.relative;
  }
  EXPECT_EQ(dir_.read("target"), "kept");
  EXPECT_TRUE(fs::is_directory(dir_.path() / "dirTarget/inside"));
}

// --- StagedFile ----------------------------------------------------------------------------

class StagedFileTest : public FsTest {
 protected:
  StagedFileTest() { fs::create_directories(dir_.path() / "stage"); }

  StagedFile stage() const {
    // Starts as other, so create must set it to none on success. The checks below are EXPECT
    // because the ASSERT macros return without a value, which a function returning a StagedFile
    // cannot do.
    FsError error = FsError::other;
    StagedFile file = StagedFile::create(at("stage"), error);
    EXPECT_EQ(error, FsError::none);
    EXPECT_TRUE(file.isOpen());
    return file;
  }
  // Writes and commits content as the upload does (the contract tests take the two-step way).
  FsError replace(const std::string& relative, const std::string& content) const {
    // The staged file is local, so on each return its destructor removes whatever was not
    // committed.
    StagedFile file = stage();
    if (FsError e = file.write(content); e != FsError::none) return e;
    return file.commitOver(at(relative));
  }
  bool stageIsEmpty() const { return fs::is_empty(dir_.path() / "stage"); }
};

TEST_F(StagedFileTest, ANewFileGetsMode0666UnderTheMask) {
  ScopedUmask mask(027);
  EXPECT_EQ(replace("new.txt", "content"), FsError::none);
  EXPECT_EQ(dir_.read("new.txt"), "content");
  // 0666 without the bits in 027 is 0640.
  EXPECT_EQ(modeOf(dir_.path() / "new.txt"), 0640u);
  EXPECT_TRUE(stageIsEmpty());

  EXPECT_EQ(replace("empty.bin", ""), FsError::none);
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "empty.bin"));
  EXPECT_EQ(fs::file_size(dir_.path() / "empty.bin"), 0u);
}

TEST_F(StagedFileTest, AnExistingFileIsReplacedAndKeepsItsPermissionBits) {
  dir_.write("old.txt", "a much longer previous version");
  ::chmod(at("old.txt").c_str(), 0604);
  // 0604 is not what a new file would get under the usual mask 022 (0644), so the bits must come
  // from the old file.
  EXPECT_EQ(replace("old.txt", "new"), FsError::none);
  EXPECT_EQ(dir_.read("old.txt"), "new");
  EXPECT_EQ(modeOf(dir_.path() / "old.txt"), 0604u);
}

TEST_F(StagedFileTest, ALinkAtTheFinalNameIsReplacedAndItsTargetKept) {
  dir_.write("target.txt", "target");
  ::chmod(at("target.txt").c_str(), 0600);
  fs::create_symlink(dir_.path() / "target.txt", dir_.path() / "link.txt");
  EXPECT_EQ(replace("link.txt", "new"), FsError::none);
  EXPECT_FALSE(fs::is_symlink(dir_.path() / "link.txt"));
  EXPECT_EQ(dir_.read("link.txt"), "new");
  EXPECT_EQ(dir_.read("target.txt"), "target");
}

TEST_F(StagedFileTest, AWriteThatFailsPartWayRemovesTheStagedFile) {
  dir_.write("doc.bin", "previous version");
  // A file-size limit makes the write stop part-way, for root as for anyone.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Passing the limit raises SIGXFSZ, whose default action ends the process; ignored, it lets
  // write fail with an error.
  auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // Only the soft limit is lowered, so even an unprivileged process may raise it again afterwards.
  limited.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // 64 KiB meet a limit of 4096 bytes, so at most the first 4096 are written. The result is kept
  // and checked after the limit and the handler are restored, since the limit applies to any file
  // the process writes.
  FsError result = replace("doc.bin", std::string(64 * 1024, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(result, FsError::other);
  EXPECT_EQ(dir_.read("doc.bin"), "previous version");
  EXPECT_TRUE(stageIsEmpty());
}

TEST_F(StagedFileTest, AFileThisProcessMayNotWriteIsNotReplaced) {
  dir_.write("readonly.txt", "protected");
  ::chmod(at("readonly.txt").c_str(), 0444);
  EXPECT_EQ(quillbox::testing::runAsPlainUser(
                dir_.path(), [&] { return static_cast<int>(replace("readonly.txt", "new")); }),
            static_cast<int>(FsError::other));
  EXPECT_EQ(dir_.read("readonly.txt"), "protected");
  EXPECT_TRUE(stageIsEmpty());
}

TEST_F(StagedFileTest, AnUncommittedFileIsRemovedAndMovesHandOverOwnership) {
  {
    StagedFile first = stage();
    ASSERT_EQ(first.write("abandoned"), FsError::none);
    StagedFile second = std::move(first);
    // The moved-from object must be closed: both objects are destroyed at the end of the scope,
    // and just one may own the file on disk.
    EXPECT_FALSE(first.isOpen());
    EXPECT_TRUE(fs::exists(second.path()));
    EXPECT_FALSE(stageIsEmpty());
  }
  EXPECT_TRUE(stageIsEmpty());
}

TEST_F(StagedFileTest, NamesAreUniqueAmongManyOpenFiles) {
  // The vector keeps the files open, since destroying one would remove it and free its name for
  // reuse.
  std::vector<StagedFile> files;
  std::set<std::string> paths;
  for (int i = 0; i < 200; ++i) {
    files.push_back(stage());
    paths.insert(files.back().path());
  }
  EXPECT_EQ(paths.size(), 200u);
  EXPECT_EQ(namesIn(dir_.path() / "stage").size(), 200u);
}

// A file where the folder should be is a failure other than absence here (Windows calls it
// absent; see test_fs_contract.cpp), for creating and for replacing.
TEST_F(StagedFileTest, AFileInThePathIsOther) {
  dir_.write("plain", "x");
  FsError error = FsError::none;
  EXPECT_FALSE(StagedFile::create(at("plain"), error).isOpen());
  EXPECT_EQ(error, FsError::other);
  // The failure comes at the commit, because the staged file itself is made in the intact stage
  // folder; it must be removed all the same.
  EXPECT_EQ(replace("plain/x", "new"), FsError::other);
  EXPECT_TRUE(stageIsEmpty());
  EXPECT_EQ(dir_.read("plain"), "x");
}

}  // namespace
}  // namespace quillbox::platform
