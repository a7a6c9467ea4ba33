// Durable mode (QUILLBOX_DURABLE=1) seen from outside: the same replies and the same store as
// without it, and a setting it cannot read stops the start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/attachment_requests.hpp"
#include "support/attachment_server.hpp"
#include "support/raw_http.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::testing {
namespace {

namespace fs = std::filesystem;

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string tusRequest(const std::string& method, const std::string& target,
                       const std::vector<std::string>& lines, const std::string& body) {
  std::string text =
      method + " " + target + " HTTP/1.1\r\nHost: quillbox\r\nTus-Resumable: 1.0.0\r\n";
  for (const std::string& line : lines)
    text += line + "\r\n";
  return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// "user dQ==,session bmV3,filename YmlnLmJpbg==": u, new, big.bin
const std::string kMetadata = "Upload-Metadata: user dQ==,session bmV3,filename YmlnLmJpbg==";
const std::string kChunk = "Content-Type: application/offset+octet-stream";

struct Outcome {
  std::vector<std::string> replies;  // status and body of each step
  std::set<std::string> tree;
  std::string big;  // the resumable upload's file
  std::string stderrText;
};

// Uploads into new folders and into an existing one, a replacement, a deletion of a stored
// and of a missing name, and a resumable upload in two chunks (its folder new too).
Outcome runSteps(const std::optional<std::string>& durable) {
  TempDir dir;
  ServerOptions options;
  options.env.push_back({"QUILLBOX_DURABLE", durable});
  ServerProcess server(dir.path(), options);
  Outcome outcome;
  auto step = [&](const std::string& request) {
    HttpResponse reply = exchange(server.port(), request);
    outcome.replies.push_back(std::to_string(reply.status) + " " + reply.body);
    return reply;
  };
  step(uploadRequest("u", "s", "p", {{"a.txt", "one"}, {"b.txt", "two"}}));
  step(uploadRequest("u", "s", "p", {{"a.txt", "one, replaced"}}));
  step(uploadRequest("u", "t", "", {{"c.txt", "three"}}));
  step(postRequest("/deleteattachment", "application/x-www-form-urlencoded",
                   "id=u&session=s&prop=p&filename=b.txt"));
  step(postRequest("/deleteattachment", "application/x-www-form-urlencoded",
                   "id=u&session=s&prop=p&filename=b.txt"));
  HttpResponse created =
      step(tusRequest("POST", "/tus/", {"Upload-Length: 8", kMetadata, kChunk}, "1234"));
  const std::string location = created.header("Location").value_or("/tus/none");
  HttpResponse last = step(tusRequest("PATCH", location, {"Upload-Offset: 4", kChunk}, "5678"));
  outcome.replies.push_back(last.header("Upload-Stored-Name").value_or("no stored name"));
  step(postRequest("/loadattachments", "application/x-www-form-urlencoded",
                   "id=u&session=s&prop=p"));
  outcome.tree = treeOf(dir.path() / "docs");
  outcome.big = readWhole(dir.path() / "docs/u/new/big.bin");
  outcome.stderrText = server.stderrText();
  return outcome;
}

TEST(DurableMode, RepliesAndStoresExactlyAsWithoutIt) {
  Outcome plain = runSteps(std::nullopt);
  Outcome durable = runSteps("1");
  EXPECT_EQ(durable.replies, plain.replies);
  EXPECT_EQ(durable.tree, plain.tree);
  EXPECT_EQ(durable.big, "12345678");
  EXPECT_EQ(plain.replies.at(3), "200 {\"deleted\":true,\"file\":\"b.txt\",\"ok\":true}");
  EXPECT_EQ(plain.replies.at(6).substr(0, 3), "204");
  // Only the durable program says so at start-up.
  EXPECT_EQ(plain.stderrText.find("durable mode"), std::string::npos) << plain.stderrText;
  EXPECT_NE(durable.stderrText.find("durable mode"), std::string::npos) << durable.stderrText;
  // "0" is the default spelled out.
  EXPECT_EQ(runSteps("0").replies, plain.replies);
}

TEST(DurableMode, AValueOtherThanZeroOrOneStopsTheStart) {
  for (const char* value : {"yes", "true", "2"}) {
    TempDir dir;
    ServerOptions options;
    options.env.push_back({"QUILLBOX_DURABLE", value});
    options.rawPort = "0";
    ServerProcess server(dir.path(), options);
    std::optional<int> status = server.waitForExit();
    ASSERT_TRUE(status.has_value()) << value;
    EXPECT_EQ(*status, 1) << value;
    EXPECT_NE(server.stderrText().find("QUILLBOX_DURABLE must be 1 (on) or 0 (off)"),
              std::string::npos)
        << server.stderrText();
  }
}

}  // namespace
}  // namespace quillbox::testing
