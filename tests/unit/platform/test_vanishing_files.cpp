#include "platform/vanishing_files.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"

namespace quillbox::platform {
namespace {

using quillbox::testing::TempDir;

// The tests' temporary folders are on a local disk: a download there streams as opened.
TEST(VanishingFiles, ALocalFolderKeepsItsOpenFiles) {
  TempDir dir;
  EXPECT_FALSE(openFilesCanVanish(dir.path().string()));
}

// docs need not exist at start: the folder that will hold it answers.
TEST(VanishingFiles, AFolderNotMadeYetIsAnsweredForByTheOneAboveIt) {
  TempDir dir;
  EXPECT_FALSE(openFilesCanVanish((dir.path() / "docs" / "not-yet").string()));
  EXPECT_FALSE(openFilesCanVanish(std::string("docs\0x", 6)));
}

}  // namespace
}  // namespace quillbox::platform
