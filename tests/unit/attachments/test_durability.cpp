#include "attachments/durability.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "attachments/atomic_file_write.hpp"
#include "platform/paths.hpp"
#include "support/working_folder.hpp"

namespace quillbox::attachments {
namespace {

namespace fs = std::filesystem;
using platform::FsError;
using quillbox::testing::InWorkingFolder;

TEST(DurableModeSetting, OnlyOneTurnsItOnAndOnlyZeroOrNothingLeavesItOff) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<bool>>> cases = {
      {std::nullopt, false}, {"", false},           {"0", false},
      {"1", true},           {"yes", std::nullopt}, {"true", std::nullopt},
      {" 1", std::nullopt},  {"01", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    std::optional<bool> mode = durableModeOf([&](const char* name) -> const char* {
      return std::string_view(name) == "QUILLBOX_DURABLE" && value ? value->c_str() : nullptr;
    });
    EXPECT_EQ(mode, expected) << (value ? "\"" + *value + "\"" : "unset");
  }
}

// A durable mode whose folder flushes are recorded instead of made.
struct RecordedDurability {
  std::vector<std::string> flushed;
  Durability durability{std::make_shared<FolderFlushes>([this](const std::string& folder) {
    flushed.push_back(folder);
    return FsError::none;
  })};
};

TEST_F(InWorkingFolder, EachNewFolderIsFlushedIntoTheFolderAboveIt) {
  RecordedDurability recorded;
  ASSERT_EQ(recorded.durability.createFolders("docs/u/s"), FsError::none);
  EXPECT_EQ(recorded.flushed, (std::vector<std::string>{".", "docs", "docs/u"}));
  EXPECT_TRUE(fs::is_directory("docs/u/s"));

  recorded.flushed.clear();
  ASSERT_EQ(recorded.durability.createFolders("docs/u/t"), FsError::none);
  EXPECT_EQ(recorded.flushed, (std::vector<std::string>{"docs/u"}));
  recorded.flushed.clear();
  ASSERT_EQ(recorded.durability.createFolders("docs/u/t"), FsError::none);
  EXPECT_TRUE(recorded.flushed.empty());
}

TEST_F(InWorkingFolder, ADurableWriteStoresTheSameFileAndLeavesTheFolderFlushToTheCaller) {
  RecordedDurability recorded;
  fs::create_directories("docs/u/s");
  ASSERT_EQ(writeFileAtomically("docs/u/s", "a.txt", "old", recorded.durability), FsError::none);
  ASSERT_EQ(writeFileAtomically("docs/u/s", "a.txt", "new bytes", recorded.durability),
            FsError::none);
  std::ifstream in("docs/u/s/a.txt", std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "new bytes");
  EXPECT_EQ(std::distance(fs::directory_iterator("docs/u/s"), fs::directory_iterator()), 1);
  EXPECT_TRUE(recorded.flushed.empty());
}

TEST_F(InWorkingFolder, OffMakesNoFlushAndOnFlushesRealFoldersAndFiles) {
  Durability off;
  EXPECT_FALSE(off.isOn());
  EXPECT_EQ(off.flushFolder("no/such/folder"), FsError::none);  // nothing is even looked at

  Durability on = Durability::durable();
  EXPECT_TRUE(on.isOn());
  ASSERT_EQ(on.createFolders("docs/u/s"), FsError::none);
  EXPECT_EQ(on.flushFolder("docs/u/s"), FsError::none);
  // Windows has no folder flush to fail.
  if constexpr (platform::kPathRules == platform::PathRules::posix) {
    EXPECT_EQ(on.flushFolder("docs/u/missing"), FsError::notFound);
  }
  FsError failure = FsError::other;
  platform::StagedFile staged = platform::StagedFile::create("docs/u/s", failure);
  ASSERT_EQ(failure, FsError::none);
  ASSERT_EQ(staged.write("bytes"), FsError::none);
  EXPECT_EQ(on.flushData(staged, "docs/u/s"), FsError::none);
  EXPECT_EQ(staged.commitOver("docs/u/s/f"), FsError::none);
  EXPECT_TRUE(fs::is_regular_file("docs/u/s/f"));
}

}  // namespace
}  // namespace quillbox::attachments
