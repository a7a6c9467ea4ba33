// What the Windows build does differently, seen from the wire and the disk: no property level,
// no POST /loadattachmentslist, the Windows file-name rules, backslashes in static paths and
// read-only files. These cases run only against that build (QUILLBOX_TARGET=windows, see
// scripts/test-windows); elsewhere they are skipped.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/attachment_requests.hpp"
#include "support/raw_http.hpp"
#include "support/server_process.hpp"
#include "support/target_mode.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::testing {
namespace {

namespace fs = std::filesystem;

const std::string kIndex = "<p>entry page</p>";

std::string uploadRequest(const std::string& prop, const std::vector<std::string>& filenames,
                          const std::string& user = "alice", const std::string& session = "s1") {
  std::vector<UploadFile> files;
  for (const std::string& filename : filenames)
    files.push_back({filename, "content of " + filename});
  return quillbox::testing::uploadRequest(user, session, prop, files);
}

// Each test gets a fresh folder and a server of its own, so files left by one case cannot affect
// another. The server is declared after the folder and is therefore destroyed before it.
class WindowsTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp here, which leaves server_ null; gtest then does not run the
    // test body, so send() is not reached.
    if (!targetIsWindows()) GTEST_SKIP() << "checks the Windows build (QUILLBOX_TARGET=windows)";
    // The entry page doubles as the answer to GET paths that match nothing, so its text is how the
    // tests recognise a refused path.
    dir_.write("static/index.html", kIndex);
    dir_.write("static/app.js", "app");
    // It lies one level above static, exactly where a single step up from the static root would
    // lead.
    dir_.write("secret.txt", "outside the static root");
    server_ = std::make_unique<ServerProcess>(dir_.path());
  }
  HttpResponse send(const std::string& request) { return exchange(server_->port(), request); }
  bool present(const std::string& relative) const { return fs::exists(dir_.path() / relative); }

  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(WindowsTarget, ThePropertyIsIgnoredByEveryEndpoint) {
  HttpResponse upload = send(uploadRequest("p1", {"a.txt"}));
  EXPECT_EQ(upload.status, 200) << upload.body;
  EXPECT_TRUE(present("docs/alice/s1/a.txt"));
  EXPECT_FALSE(present("docs/alice/s1/p1"));

  HttpResponse list =
      send(jsonPostRequest("/loadattachments", R"({"id":"alice","session":"s1","prop":"p1"})"));
  EXPECT_EQ(list.body, R"(["a.txt"])");

  HttpResponse removed = send(jsonPostRequest(
      "/deleteattachment", R"({"id":"alice","session":"s1","prop":"p1","filename":"a.txt"})"));
  EXPECT_EQ(removed.body, R"({"deleted":true,"file":"a.txt","ok":true})");
  EXPECT_FALSE(present("docs/alice/s1/a.txt"));
}

TEST_F(WindowsTarget, ThereIsNoListingByProperty) {
  dir_.write("docs/alice/s1/p1/a.txt", "x");
  HttpResponse response =
      send(jsonPostRequest("/loadattachmentslist", R"({"id":"alice","session":"s1"})"));
  // No route takes it, so the entry page answers.
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, kIndex);
}

TEST_F(WindowsTarget, UploadNamesFollowTheWindowsRules) {
  struct Case {
    std::string sent;
    int status;
    std::string body;
    std::string stored;  // below docs/alice/s1, empty when nothing is stored
  };
  // Everything up to the last backslash is dropped, so a\b.txt is stored as b.txt. Device names
  // are refused in any letter case and with any extension, a colon would name a stream of d.txt,
  // and a name of dots alone has nothing left once trailing dots go.
  const std::vector<Case> cases = {
      {"a\\b.txt", 200, R"({"files":["b.txt"],"ok":true})", "b.txt"},
      {"..\\x", 200, R"({"files":["x"],"ok":true})", "x"},
      {"C:\\Users\\me\\c.txt", 200, R"({"files":["c.txt"],"ok":true})", "c.txt"},
      {"CON", 400, "invalid filename", ""},
      {"nul.txt", 400, "invalid filename", ""},
      {"Com1.log", 400, "invalid filename", ""},
      {"d.txt:hidden", 400, "invalid filename", ""},
      {"...", 400, "invalid filename", ""},
  };
  for (const Case& c : cases) {
    HttpResponse response = send(uploadRequest("", {c.sent}));
    EXPECT_EQ(response.status, c.status) << c.sent;
    EXPECT_EQ(response.body, c.body) << c.sent;
    if (!c.stored.empty()) {
      // The content keeps the full sent name: b.txt must read "content of a\b.txt", which proves
      // that this case wrote it.
      EXPECT_EQ(dir_.read("docs/alice/s1/" + c.stored), "content of " + c.sent) << c.sent;
    }
  }
  // On NTFS, creating a stream also creates the file it belongs to, so a late refusal would leave
  // an empty d.txt behind.
  EXPECT_FALSE(present("docs/alice/s1/d.txt"));
}

// Windows would drop them from the stored file, so the stored name is without them: the reply,
// the listing and the disk agree, and two such names are one file.
TEST_F(WindowsTarget, TrailingDotsAndSpacesLeaveTheStoredName) {
  struct Case {
    std::string sent;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"report.pdf.", "report.pdf"},
      {"dots...", "dots"},
      {"a b. . ", "a b"},
      {"report.pdf", "report.pdf"},
  };
  for (const Case& c : cases) {
    HttpResponse response = send(uploadRequest("", {c.sent}));
    EXPECT_EQ(response.body, R"({"files":[")" + c.stored + R"("],"ok":true})") << c.sent;
    EXPECT_EQ(dir_.read("docs/alice/s1/" + c.stored), "content of " + c.sent) << c.sent;
  }
  HttpResponse list = send(jsonPostRequest("/loadattachments", R"({"id":"alice","session":"s1"})"));
  EXPECT_EQ(list.body, R"(["a b","dots","report.pdf"])");

  HttpResponse removed = send(jsonPostRequest(
      "/deleteattachment", R"({"id":"alice","session":"s1","filename":"dots.. "})"));
  EXPECT_EQ(removed.body, R"({"deleted":true,"file":"dots","ok":true})");
  EXPECT_FALSE(present("docs/alice/s1/dots"));

  // A user token cut at 128 bytes, after a dot: the folder is made without it.
  const std::string user = std::string(127, 'u') + ".x";
  EXPECT_EQ(send(uploadRequest("", {"c.txt"}, user)).status, 200);
  EXPECT_TRUE(present("docs/" + std::string(127, 'u') + "/s1/c.txt"));
  HttpResponse cut =
      send(jsonPostRequest("/loadattachments", R"({"id":")" + user + R"(","session":"s1"})"));
  EXPECT_EQ(cut.body, R"(["c.txt"])");
}

// Windows refuses plain paths of 260 characters or more; a test build of the Windows program
// ends itself at once should one reach the system, which wine alone would let pass.
TEST_F(WindowsTarget, PathsOfOverSixHundredCharactersWorkThroughEveryEndpoint) {
  const fs::path deep = dir_.path() / std::string(150, 'w');
  const std::string user(128, 'u');
  const std::string session(128, 's');
  const std::string name = std::string(251, 'n') + ".txt";
  const std::string relative = "docs/" + user + "/" + session + "/" + name;
  ASSERT_GT((deep / relative).string().size(), 600u);
  const std::string page = std::string(200, 'p') + "/" + std::string(200, 'q') + "/page.txt";
  fs::create_directories((deep / "static" / page).parent_path());
  std::ofstream(deep / "static" / page) << "deep page";
  std::ofstream(deep / "static/index.html") << kIndex;
  ServerProcess server(deep);
  auto sendDeep = [&](const std::string& request) { return exchange(server.port(), request); };

  HttpResponse upload = sendDeep(uploadRequest("", {name}, user, session));
  EXPECT_EQ(upload.body, R"({"files":[")" + name + R"("],"ok":true})");
  std::ifstream stored(deep / relative);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "content of " + name);

  const std::string fields = R"("id":")" + user + R"(","session":")" + session + '"';
  HttpResponse list = sendDeep(jsonPostRequest("/loadattachments", "{" + fields + "}"));
  EXPECT_EQ(list.body, R"([")" + name + R"("])");

  HttpResponse download = sendDeep("GET /" + page + " HTTP/1.1\r\nHost: test\r\n\r\n");
  EXPECT_EQ(download.body, "deep page");

  HttpResponse removed = sendDeep(
      jsonPostRequest("/deleteattachment", "{" + fields + R"(,"filename":")" + name + "\"}"));
  EXPECT_EQ(removed.body, R"({"deleted":true,"file":")" + name + R"(","ok":true})");
  EXPECT_FALSE(fs::exists(deep / relative));
  EXPECT_EQ(server.stderrText().find("without the"), std::string::npos) << server.stderrText();
}

TEST_F(WindowsTarget, DeletionNamesFollowTheWindowsRules) {
  dir_.write("docs/alice/s1/keep.txt", "x");
  struct Case {
    std::string filename;  // as a JSON string
    std::string body;
  };
  const std::vector<Case> cases = {
      {"CON", "missing field: filename"},
      {"aux.txt", "missing field: filename"},
      {"keep.txt::$DATA", "missing field: filename"},
      {". .", "missing field: filename"},
      {"x\\\\..\\\\..\\\\secret.txt", R"({"deleted":false,"file":"secret.txt","ok":true})"},
  };
  for (const Case& c : cases) {
    HttpResponse response = send(jsonPostRequest(
        "/deleteattachment", R"({"id":"alice","session":"s1","filename":")" + c.filename + "\"}"));
    EXPECT_EQ(response.body, c.body) << c.filename;
  }
  EXPECT_TRUE(present("docs/alice/s1/keep.txt"));
  EXPECT_TRUE(present("secret.txt"));
}

TEST_F(WindowsTarget, AReadOnlyFileIsDeletedLikeAnyOther) {
  dir_.write("docs/alice/s1/locked.txt", "x");
  fs::permissions(dir_.path() / "docs/alice/s1/locked.txt",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  HttpResponse response = send(jsonPostRequest(
      "/deleteattachment", R"({"id":"alice","session":"s1","filename":"locked.txt"})"));
  EXPECT_EQ(response.body, R"({"deleted":true,"file":"locked.txt","ok":true})");
  EXPECT_FALSE(present("docs/alice/s1/locked.txt"));
}

TEST_F(WindowsTarget, StaticPathsResolveBackslashesAndServeOnlyFiles) {
  struct Case {
    std::string target;
    std::string body;
  };
  // There is no sub folder under static, so the path has to be resolved as text before the disk is
  // asked. %5c is an encoded backslash and must count as a separator too.
  const std::vector<Case> cases = {
      {"/sub\\..\\app.js", "app"},
      {"/%5c..%5capp.js", "app"},
      // Never above the static root, never a stream or a device.
      {"/..\\secret.txt", kIndex},
      {"/..%5c..%5csecret.txt", kIndex},
      {"/app.js::$DATA", kIndex},
      {"/NUL", kIndex},
      {"/con.js", kIndex},
  };
  for (const Case& c : cases) {
    HttpResponse response = send("GET " + c.target + " HTTP/1.1\r\nHost: test\r\n\r\n");
    // Refused paths also answer 200, with the entry page, so the body below decides each case.
    EXPECT_EQ(response.status, 200) << c.target;
    EXPECT_EQ(response.body, c.body) << c.target;
  }
}

// Files beyond the in-memory size go out in slices read from the open file, which also meets a
// full send buffer on the way.
TEST_F(WindowsTarget, ALargeFileIsSentWhole) {
  std::string content;
  // Counting lines differ from one another, so a slice that is lost, repeated or out of order
  // changes the content; a single repeated byte would hide that.
  for (int i = 0; content.size() < 3 * 1024 * 1024; ++i)
    content += std::to_string(i) + '\n';
  dir_.write("static/large.txt", content);
  for (int round = 0; round < 2; ++round) {  // opened, then from the open-file cache
    HttpResponse response = send("GET /large.txt HTTP/1.1\r\nHost: test\r\n\r\n");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Length"), std::to_string(content.size()));
    // A plain comparison keeps megabytes of text out of the failure message; the received size is
    // printed instead.
    EXPECT_TRUE(response.body == content) << "round " << round << ": " << response.body.size();
  }
}

}  // namespace
}  // namespace quillbox::testing
