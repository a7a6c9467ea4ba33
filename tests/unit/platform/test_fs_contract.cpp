// What every implementation of the file-system calls keeps, whatever the system: these cases
// use only portable means to prepare and inspect the disk, so they run on every build (the
// Windows one under wine too). Where the systems answer differently by design, the case says
// so by the platform's path rules.
#include "platform/fs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using quillbox::testing::TempDir;

constexpr bool kWindows = kPathRules == PathRules::windows;

// The calls take UTF-8 paths; std::filesystem would read a narrow string in the system's code
// page on Windows.
fs::path pathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}
std::string utf8Of(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

class FsContract : public ::testing::Test {
 protected:
  // Joins with the platform's separator as text and stays UTF-8, so an embedded NUL or a non-ASCII
  // name reaches the call under test unchanged.
  std::string at(const std::string& relative) const {
    return utf8Of(dir_.path()) + pathSeparator() + relative;
  }
  fs::path pathAt(const std::string& relative) const { return pathOf(at(relative)); }
  // Like TempDir::write, but with a UTF-8 name.
  void write(const std::string& relative, const std::string& content) const {
    fs::create_directories(pathAt(relative).parent_path());
    std::ofstream(pathAt(relative), std::ios::binary) << content;
  }
  // Leaves no write bit for anyone; on Windows this sets the read-only attribute.
  void makeReadOnly(const std::string& relative) const {
    fs::permissions(pathAt(relative),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }

  TempDir dir_;
};

TEST_F(FsContract, CreateFoldersOutcomes) {
  write("file", "x");
  struct Case {
    std::string relative;
    FsError expected;
  };
  // The rows share one folder and run in order: the second a finds what the first made, and b/c
  // was made on the way to b/c/d.
  const std::vector<Case> cases = {
      {"a", FsError::none},            // new
      {"a", FsError::none},            // already there
      {"b/c/d", FsError::none},        // with its missing parents
      {"b/c", FsError::none},          // a parent made on the way
      {"file", FsError::other},        // a file in the way
      {"file/below", FsError::other},  // a file on the way
      {"n\0ul"s, FsError::other},      // would make "n"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(createFolders(at(c.relative)), c.expected) << c.relative;
  }
  EXPECT_TRUE(fs::is_directory(pathAt("b/c/d")));
  EXPECT_FALSE(fs::exists(pathAt("n")));
}

TEST_F(FsContract, ConcurrentCallersCreatingOneTreeAllSucceed) {
  // Several rounds, each a fresh tree four levels deep, so that the callers race on every level.
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    const std::string relative = "r" + std::to_string(round) + "/a/b/c/d";
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    for (int i = 0; i < kThreads; ++i) {
      // The lambda refers to relative and failures, which live until the round ends; the joins
      // below must therefore come first.
      threads.emplace_back([&] {
        // A level that another thread has just made counts as present, so losing the race for it
        // must not be reported as a failure.
        if (createFolders(at(relative)) != FsError::none) ++failures;
      });
    }
    for (std::thread& thread : threads)
      thread.join();
    EXPECT_EQ(failures.load(), 0) << "round " << round;
    EXPECT_TRUE(fs::is_directory(pathAt(relative))) << "round " << round;
  }
}

TEST_F(FsContract, ReadFolderListsByteOrderedUtf8NamesWithTheirKinds) {
  for (const std::string name :
       {"a9", "B.pdf", "a10", "a.pdf", ".hidden", "M\xC3\xBCller \xE6\x97\xA5.txt"})
    write("list/" + name, "x");
  fs::create_directories(pathAt("list/sub"));

  std::vector<FolderEntry> entries;
  ASSERT_EQ(readFolder(at("list"), entries), FsError::none);
  std::vector<std::string> names;
  for (const FolderEntry& entry : entries) {
    names.push_back(entry.name);
    EXPECT_EQ(entry.kind, entry.name == "sub" ? EntryKind::directory : EntryKind::regular)
        << entry.name;
  }
  // 'M' is 0x4D, between 'B' (0x42) and 'a' (0x61); within the a names '.' (0x2E) comes before '1'
  // (0x31), which comes before '9'.
  const std::vector<std::string> expected = {
      ".hidden", "B.pdf", "M\xC3\xBCller \xE6\x97\xA5.txt", "a.pdf", "a10", "a9", "sub",
  };
  EXPECT_EQ(names, expected);

  fs::create_directories(pathAt("empty"));
  // entries still holds the seven names of the first listing, so this also shows that a call
  // clears what it is given.
  ASSERT_EQ(readFolder(at("empty"), entries), FsError::none);
  EXPECT_TRUE(entries.empty());
}

TEST_F(FsContract, ReadFolderFailuresTellAbsenceApartAndLeaveNoEntries) {
  write("file", "x");
  write("list/a", "x");
  struct Case {
    std::string relative;
    FsError expected;
  };
  // The name with a NUL starts with an existing folder: cut at the NUL it would list that folder
  // and succeed.
  const std::vector<Case> cases = {
      {"missing", FsError::notFound},
      {"missing/deeper", FsError::notFound},
      {"file", FsError::other},
      // A file where a folder should be: Windows says the path is not found.
      {"file/below", kWindows ? FsError::notFound : FsError::other},
      {"list\0x"s, FsError::other},
  };
  for (const Case& c : cases) {
    // Each row starts with a leftover entry, since a failed call must clear the list too; a caller
    // that ignored the error would otherwise take old names for current ones.
    std::vector<FolderEntry> entries = {{"stale", EntryKind::regular}};
    EXPECT_EQ(readFolder(at(c.relative), entries), c.expected) << c.relative;
    EXPECT_TRUE(entries.empty()) << c.relative;
  }
}

TEST_F(FsContract, RemoveEntryOutcomes) {
  write("file", "x");
  write("read-only", "x");
  makeReadOnly("read-only");
  write("M\xC3\xBCller.txt", "x");
  fs::create_directories(pathAt("empty"));
  write("full/a", "x");
  write("x", "must survive a NUL-truncated name");

  struct Case {
    std::string relative;
    FsError expected;
    bool goneAfter;
  };
  // The order matters: file is removed by the first row and is absent for the second. In the last
  // row the file x must stay, since cutting the name at the NUL would hit it; full stays because
  // it still has an entry.
  const std::vector<Case> cases = {
      {"file", FsError::none, true},        {"file", FsError::notFound, true},
      {"read-only", FsError::none, true},   {"M\xC3\xBCller.txt", FsError::none, true},
      {"empty", FsError::none, true},       {"full", FsError::other, false},
      {"missing", FsError::notFound, true}, {"missing/deeper", FsError::notFound, true},
      {"x\0y"s, FsError::other, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(removeEntry(at(c.relative)), c.expected) << c.relative;
    EXPECT_EQ(!fs::exists(fs::symlink_status(pathAt(c.relative))), c.goneAfter) << c.relative;
  }
  EXPECT_EQ(dir_.read("full/a"), "x");
  EXPECT_EQ(dir_.read("x"), "must survive a NUL-truncated name");
}

TEST_F(FsContract, RacingRemovalsOfOneFileRemoveItOnce) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    // The threads of the round before removed the file, so it is made anew.
    write("contested", "x");
    std::atomic<int> removed = 0;
    std::atomic<int> absent = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        // A result that is neither none nor notFound is counted in neither total, so the totals
        // then fall short: eight threads must give one removal and seven absences.
        FsError result = removeEntry(at("contested"));
        if (result == FsError::none) ++removed;
        if (result == FsError::notFound) ++absent;
      });
    }
    for (std::thread& thread : threads)
      thread.join();
    EXPECT_EQ(removed.load(), 1) << "round " << round;
    EXPECT_EQ(absent.load(), kThreads - 1) << "round " << round;
  }
}

// Windows cuts plain paths at 260 characters; these are far longer, and only the platform's own
// calls touch them, so that nothing else can hide a failure.
TEST_F(FsContract, PathsOfOverSixHundredCharactersWorkWithEveryCall) {
  // The three folder names and two separators make 378 characters; with another separator and the
  // 254-character file name the relative part alone is 633. Each single name stays within the
  // usual limit of 255.
  const std::string folder = at(std::string(128, 'u') + pathSeparator() + std::string(128, 's') +
                                pathSeparator() + std::string(120, 'p'));
  const std::string name = std::string(250, 'n') + ".txt";
  const std::string file = folder + pathSeparator() + name;
  ASSERT_GT(file.size(), 600u);

  ASSERT_EQ(createFolders(folder), FsError::none);
  FsError error = FsError::other;
  StagedFile staged = StagedFile::create(folder, error);
  ASSERT_EQ(error, FsError::none);
  ASSERT_EQ(staged.write("long way down"), FsError::none);
  // There is no file at the target yet; matchExisting must report that as success, or no new file
  // could be committed this way.
  ASSERT_EQ(staged.matchExisting(file), FsError::none);
  ASSERT_EQ(staged.commit(file), FsError::none);

  std::vector<FolderEntry> entries;
  ASSERT_EQ(readFolder(folder, entries), FsError::none);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, name);
  EXPECT_EQ(entries[0].kind, EntryKind::regular);

  OpenFile opened = OpenFile::open(file, error);
  ASSERT_EQ(error, FsError::none);
  ASSERT_TRUE(opened.status());
  // "long way down" has 13 bytes, and the three from offset 5 are "way".
  EXPECT_EQ(opened.status()->size, 13u);
  char buffer[4] = {};
  EXPECT_EQ(opened.readAt(5, buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "way");
  // Assigning an empty OpenFile gives up the open file, so this test holds no handle to it when it
  // is removed.
  opened = OpenFile();
  EXPECT_TRUE(regularFileModified(file));

  EXPECT_EQ(removeEntry(file), FsError::none);
  EXPECT_EQ(removeEntry(file), FsError::notFound);
  // The folder can go only once the file is gone: removeEntry refuses a folder that still has
  // entries.
  EXPECT_EQ(removeEntry(folder), FsError::none);
  EXPECT_EQ(readFolder(folder, entries), FsError::notFound);
}

class StagedFileContract : public FsContract {
 protected:
  StagedFileContract() { fs::create_directories(pathAt("stage")); }

  FsError replace(const std::string& relative, const std::string& content) const {
    // Each step runs only if the one before succeeded, and the first error is returned. Whatever
    // the exit, the StagedFile is then destroyed and takes an uncommitted file with it.
    FsError error = FsError::other;
    StagedFile file = StagedFile::create(at("stage"), error);
    if (error != FsError::none) return error;
    if (FsError e = file.write(content); e != FsError::none) return e;
    if (FsError e = file.matchExisting(at(relative)); e != FsError::none) return e;
    return file.commit(at(relative));
  }
  bool stageIsEmpty() const { return fs::is_empty(pathAt("stage")); }
};

TEST_F(StagedFileContract, CommitCreatesOrReplacesTheFinalFileWhole) {
  ASSERT_EQ(replace("new.txt", "first"), FsError::none);
  EXPECT_EQ(dir_.read("new.txt"), "first");
  ASSERT_EQ(replace("new.txt", "second, longer"), FsError::none);
  EXPECT_EQ(dir_.read("new.txt"), "second, longer");
  ASSERT_EQ(replace("empty", ""), FsError::none);
  EXPECT_TRUE(fs::is_regular_file(pathAt("empty")));
  EXPECT_EQ(fs::file_size(pathAt("empty")), 0u);

  const std::string name = "M\xC3\xBCller \xE6\x97\xA5.txt";
  ASSERT_EQ(replace(name, "utf-8"), FsError::none);
  EXPECT_TRUE(fs::is_regular_file(pathAt(name)));
  EXPECT_TRUE(stageIsEmpty());
}

TEST_F(StagedFileContract, FailuresLeaveTheFinalNameAsItWasAndNoStagedFile) {
  write("folder/inside", "kept");
  fs::create_directories(pathAt("empty-folder"));
  EXPECT_EQ(replace("folder", "x"), FsError::other);
  EXPECT_EQ(dir_.read("folder/inside"), "kept");
  // An empty folder could be removed without losing content, but it must be refused like a full
  // one.
  EXPECT_EQ(replace("empty-folder", "x"), FsError::other);
  EXPECT_TRUE(fs::is_directory(pathAt("empty-folder")));
  // notFound tells a missing parent folder apart from a target that cannot be replaced.
  EXPECT_EQ(replace("missing/f.txt", "x"), FsError::notFound);
  // Cut at the NUL the name would be f, so the check below looks for a file of that name.
  EXPECT_EQ(replace("f\0.txt"s, "x"), FsError::other);
  EXPECT_FALSE(fs::exists(pathAt("f")));
  EXPECT_TRUE(stageIsEmpty());
}

TEST_F(StagedFileContract, AnUncommittedFileIsRemoved) {
  {
    FsError error = FsError::other;
    StagedFile file = StagedFile::create(at("stage"), error);
    ASSERT_EQ(error, FsError::none);
    EXPECT_EQ(file.write("abandoned"), FsError::none);
    EXPECT_FALSE(stageIsEmpty());
  }
  EXPECT_TRUE(stageIsEmpty());
}

TEST_F(StagedFileContract, CreateInAFolderThatIsNotThereTellsWhy) {
  // Starts as none, so the error seen below must come from create.
  FsError error = FsError::none;
  StagedFile file = StagedFile::create(at("no-such-folder"), error);
  EXPECT_EQ(error, FsError::notFound);
  EXPECT_FALSE(file.isOpen());
}

TEST_F(StagedFileContract, AReadOnlyFileIsNotReplacedOnWindows) {
  if (!kWindows) GTEST_SKIP() << "here the file's permission bits and the user decide";
  write("locked.txt", "old");
  makeReadOnly("locked.txt");
  EXPECT_EQ(replace("locked.txt", "new"), FsError::other);
  EXPECT_EQ(dir_.read("locked.txt"), "old");
  EXPECT_TRUE(stageIsEmpty());
}

TEST_F(FsContract, OpenFileReportsItsFileAndReadsAtOffsets) {
  write("data.bin", "0123456789");
  FsError error = FsError::other;
  OpenFile file = OpenFile::open(at("data.bin"), error);
  ASSERT_EQ(error, FsError::none);
  ASSERT_TRUE(file.isOpen());
  std::optional<FileStatus> status = file.status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, FileKind::regular);
  EXPECT_EQ(status->size, 10u);
  const auto written = fs::last_write_time(pathAt("data.bin"));
  // file_clock has an epoch of its own, hence the conversion to system time before counting. Both
  // times are in whole seconds but may be rounded differently, so a difference of one is allowed.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
  EXPECT_LE(std::abs(status->modified - static_cast<std::time_t>(seconds.count())), 1);

  char buffer[8] = {};
  EXPECT_EQ(file.readAt(3, buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "3456");
  // Ten bytes leave two from offset 8, so a read past the end is short and not an error; from
  // offset 10 it gives 0.
  EXPECT_EQ(file.readAt(8, buffer, 8), 2u);
  EXPECT_EQ(std::string(buffer, 2), "89");
  EXPECT_EQ(file.readAt(10, buffer, 8), 0u);

  fs::create_directories(pathAt("folder"));
  // Opening a folder succeeds; callers must look at the kind in the status before they treat it as
  // a file.
  OpenFile folder = OpenFile::open(at("folder"), error);
  ASSERT_EQ(error, FsError::none);
  ASSERT_TRUE(folder.status());
  EXPECT_EQ(folder.status()->kind, FileKind::directory);

  EXPECT_FALSE(OpenFile::open(at("missing"), error).isOpen());
  EXPECT_EQ(error, FsError::notFound);
}

// Names that Windows resolves to a device or to a stream of another file are never opened as
// files there; elsewhere they are ordinary names that do not exist.
TEST_F(FsContract, OpenFileTakesOnlyFiles) {
  // With data.txt present, a name such as data.txt::$DATA could open its content on Windows, where
  // that spelling names the file's default stream.
  write("data.txt", "x");
  for (const std::string name :
       {"NUL", "con", "CON.txt", "COM1", "data.txt:stream", "data.txt::$DATA"}) {
    FsError error = FsError::none;
    EXPECT_FALSE(OpenFile::open(at(name), error).isOpen()) << name;
    // Which error is left open: a name refused on Windows is merely absent elsewhere.
    EXPECT_NE(error, FsError::none) << name;
  }
}

}  // namespace
}  // namespace quillbox::platform
