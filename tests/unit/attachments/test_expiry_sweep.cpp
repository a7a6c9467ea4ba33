#include "attachments/resumable/expiry_sweep.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include "attachments/resumable/upload_location.hpp"
#include "attachments/resumable/upload_store.hpp"
#include "platform/paths.hpp"
#include "support/working_folder.hpp"

namespace quillbox::attachments::resumable {
namespace {

namespace fs = std::filesystem;

class ExpirySweep : public testing::InWorkingFolder {
 protected:
  // Leaves an upload in docs/<levels> whose files were last changed hoursAgo.
  void upload(const std::string& levels, char idDigit, int hoursAgo, bool state = true,
              bool data = true) {
    const std::string id(32, idDigit);
    fs::create_directories("docs/" + levels);
    if (state) {
      dir_.write("docs/" + levels + "/" + stateFileName(id),
                 encodeUploadState({10, "filename YQ=="}));
      age("docs/" + levels + "/" + stateFileName(id), hoursAgo);
    }
    if (data) {
      dir_.write("docs/" + levels + "/" + dataFileName(id), "abc");
      age("docs/" + levels + "/" + dataFileName(id), hoursAgo);
    }
  }

  static void age(const std::string& path, int hours) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(hours));
  }

  static bool has(const std::string& path) { return fs::exists(path); }
};

TEST_F(ExpirySweep, RemovesUploadsADayPastTheirLastChunkAndLeavesTheRest) {
  upload("alice/s1", 'a', 25);                                // expired
  upload("alice/s1", 'b', 23);                                // still alive
  upload("bob/s2", 'c', 30, true, false);                     // state without its file
  upload("bob/s2", 'd', 30, false, true);                     // file without its state
  upload("bob/s2", 'e', 2, false, true);                      // a creation in progress
  if (platform::kHasPropLevel) upload("bob/s2/p1", 'f', 48);  // in a property folder
  dir_.write("docs/alice/s1/report.pdf", "kept");
  age("docs/alice/s1/report.pdf", 100);

  const std::size_t expected = platform::kHasPropLevel ? 4 : 3;
  EXPECT_EQ(sweepExpiredResumableUploads("docs", std::time(nullptr)), expected);

  const std::string a(32, 'a'), b(32, 'b'), c(32, 'c'), d(32, 'd'), e(32, 'e'), f(32, 'f');
  EXPECT_FALSE(has("docs/alice/s1/" + stateFileName(a)));
  EXPECT_FALSE(has("docs/alice/s1/" + dataFileName(a)));
  EXPECT_TRUE(has("docs/alice/s1/" + stateFileName(b)));
  EXPECT_TRUE(has("docs/alice/s1/" + dataFileName(b)));
  EXPECT_FALSE(has("docs/bob/s2/" + stateFileName(c)));
  EXPECT_FALSE(has("docs/bob/s2/" + dataFileName(d)));
  EXPECT_TRUE(has("docs/bob/s2/" + dataFileName(e)));
  EXPECT_FALSE(has("docs/bob/s2/p1/" + dataFileName(f)));
  EXPECT_TRUE(has("docs/alice/s1/report.pdf"));
  EXPECT_TRUE(isResumableUploadFile(stateFileName(a)));
  EXPECT_FALSE(isResumableUploadFile("report.pdf"));
}

TEST_F(ExpirySweep, LeavesAnUploadThatARequestHolds) {
  upload("alice/s1", 'a', 25);
  const std::string id(32, 'a');
  UploadFiles files = uploadFilesOf({"alice", "s1", "", id});
  OpenUpload held;
  ASSERT_EQ(openUpload(files, true, held), Opened::ok);
  EXPECT_EQ(sweepExpiredResumableUploads("docs", std::time(nullptr)), 0u);
  EXPECT_TRUE(has(files.dataPath));

  // A second opener is refused while the first holds it.
  OpenUpload second;
  EXPECT_EQ(openUpload(files, true, second), Opened::busy);

  held = OpenUpload();
  EXPECT_EQ(sweepExpiredResumableUploads("docs", std::time(nullptr)), 1u);
  EXPECT_FALSE(has(files.dataPath));
  EXPECT_FALSE(has(files.statePath));
}

TEST_F(ExpirySweep, AMissingStoreIsNoFailure) {
  EXPECT_EQ(sweepExpiredResumableUploads("docs", std::time(nullptr)), 0u);
}

}  // namespace
}  // namespace quillbox::attachments::resumable
