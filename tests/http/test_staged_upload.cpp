// Uploads are written under a staged name beside their final name and then renamed over it.
// What clients must never see of that: a staged file in a listing, a staged file they can
// delete or overwrite, a mixed file when two uploads of one name race, or staged files that a
// killed process left lying about for good.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/attachment_requests.hpp"
#include "support/attachment_server.hpp"

namespace quillbox::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kStaged = " staged-0123456789abcdef";

class StagedUploads : public AttachmentServerTest {
 protected:
  // Staged files (names that begin with a space) anywhere below docs.
  std::set<std::string> stagedFiles() const {
    std::set<std::string> staged;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(at("docs"), error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->path().filename().string().starts_with(' ')) {
        staged.insert(it->path().lexically_relative(at("docs")).string());
      }
    }
    return staged;
  }
  void leave(const std::string& relative, std::chrono::minutes age) {
    dir_.write(relative, "half an upload");
    fs::last_write_time(at(relative), fs::file_time_type::clock::now() - age);
  }
};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST_F(StagedUploads, NoRequestCanListDeleteOrOverwriteAStagedFile) {
  dir_.write("docs/alice/s1/a.txt", "stored");
  dir_.write("docs/alice/s1/" + kStaged, "being written");
  dir_.write("docs/alice/s1/p1/" + kStaged, "being written");

  expectJson(send(postRequest("/loadattachments?id=alice&session=s1", "", "")), R"(["a.txt"])");
  expectJson(send(postRequest("/loadattachments?id=alice&session=s1&prop=p1", "", "")), "[]");
  expectJson(send(postRequest("/loadattachmentslist?id=alice&session=s1", "", "")), R"({"p1":[]})");

  // The name a request gives loses its leading space before it reaches the disk.
  const std::string trimmed = kStaged.substr(1);
  expectJson(
      send(jsonPostRequest("/deleteattachment",
                           R"({"id":"alice","session":"s1","filename":")" + kStaged + "\"}")),
      R"({"deleted":false,"file":")" + trimmed + R"(","ok":true})");
  expectJson(send(uploadRequest("alice", "s1", "", {{kStaged, "from a client"}})),
             R"({"files":[")" + trimmed + R"("],"ok":true})");
  EXPECT_EQ(dir_.read("docs/alice/s1/" + kStaged), "being written");
  EXPECT_EQ(dir_.read("docs/alice/s1/" + trimmed), "from a client");
}

TEST_F(StagedUploads, TwoUploadsOfOneNameAtOnceLeaveOneWholeVersionWithItsMode) {
  dir_.write("docs/alice/s1/same.bin", "first");
  fs::permissions(at("docs/alice/s1/same.bin"), fs::perms(0604));
  start();
  const std::string versions[2] = {std::string(700 * 1024, 'a'), std::string(500 * 1024, 'b')};
  for (int round = 0; round < 30; ++round) {
    std::string replies[2];
    std::thread uploads[2];
    for (int i = 0; i < 2; ++i) {
      uploads[i] = std::thread([&, i] {
        replies[i] =
            exchange(server_->port(), uploadRequest("alice", "s1", "", {{"same.bin", versions[i]}}))
                .body;
      });
    }
    for (std::thread& upload : uploads)
      upload.join();
    for (const std::string& reply : replies)
      EXPECT_EQ(reply, R"({"files":["same.bin"],"ok":true})") << "round " << round;
    const std::string content = dir_.read("docs/alice/s1/same.bin");
    EXPECT_TRUE(content == versions[0] || content == versions[1])
        << "round " << round << ": a mixed file of " << content.size() << " bytes";
  }
  struct stat st {};
  ASSERT_EQ(::lstat(at("docs/alice/s1/same.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_TRUE(stagedFiles().empty());
}

TEST_F(StagedUploads, AfterStartStagedFilesOlderThanAnHourAndTheOldStagingFolderGo) {
  leave("docs/alice/s1/" + kStaged, 61min);
  leave("docs/alice/s1/p1/" + kStaged, 120min);
  leave("docs/.incoming/staged-0123456789abcdef", 120min);
  const std::string young = " staged-00000000000000ff";
  leave("docs/alice/s1/" + young, 59min);  // may be another instance's upload in flight
  start();

  EXPECT_TRUE(eventually([&] {
    return stagedFiles() == std::set<std::string>{"alice/s1/" + young};
  })) << stagedFiles().size()
      << " staged files left";
  EXPECT_TRUE(eventually([&] { return !fs::exists(at("docs/.incoming")); }));
  EXPECT_EQ(send("GET /health HTTP/1.1\r\nHost: t\r\n\r\n").body, "ok");
}

}  // namespace
}  // namespace quillbox::testing
