// quillbox behind nginx, configured from packaging/nginx-quillbox.conf: what clients see through
// the proxy, and what reaches the disk.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/attachment_requests.hpp"
#include "support/nginx_process.hpp"
#include "support/raw_http.hpp"
#include "support/required_tests.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::testing {
namespace {

namespace fs = std::filesystem;

// The repository root, three levels above this file.
const fs::path kSourceRoot = fs::path(__FILE__).parent_path().parent_path().parent_path();
const std::size_t kBodyLimit = 4 * 1024 * 1024;
const std::string kIndex = "<!doctype html><title>entry</title>\n";
const std::string kAppJs = "console.log('app');\n";

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Replaces the one occurrence of from; the example and this test must stay in step.
std::string replaceOnce(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) {
    ADD_FAILURE() << "the example configuration should hold \"" << from << "\" exactly once";
    return text;
  }
  return text.replace(at, from.size(), to);
}

// The example site with its ports moved to the test's: nginx on loopback only.
std::string siteConfig(int quillboxPort, int nginxPort) {
  std::string site = readText(kSourceRoot / "packaging/nginx-quillbox.conf");
  site = replaceOnce(site, "server 127.0.0.1:8082;",
                     "server 127.0.0.1:" + std::to_string(quillboxPort) + ";");
  return replaceOnce(site, "listen 80;", "listen 127.0.0.1:" + std::to_string(nginxPort) + ";");
}

// Bytes of every value, so that any rewriting on the way shows.
std::string binaryContent(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    content[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return content;
}

// Connections that quillbox holds open on its port (IPv4 sockets in the ESTABLISHED state).
int establishedConnectionsOn(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // column titles
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    std::size_t colon = local.find(':');
    if (colon == std::string::npos) continue;
    if (std::stoi(local.substr(colon + 1), nullptr, 16) == port && state == "01") ++count;
  }
  return count;
}

class BehindNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<fs::path> nginx = findNginx();
    if (!nginx)
      QUILLBOX_SKIP_FOR_WANT_OF
          << "nginx not found (on PATH or in /usr/sbin): install it to run these";
    dir_.write("static/index.html", kIndex);
    dir_.write("static/app.js", kAppJs);
    quillbox_ = std::make_unique<ServerProcess>(dir_.path());
    int quillboxPort = quillbox_->port();
    nginx_ = std::make_unique<NginxProcess>(
        *nginx, [quillboxPort](int port) { return siteConfig(quillboxPort, port); });
  }

  HttpResponse send(const std::string& request) { return exchange(nginx_->port(), request); }
  fs::path at(const std::string& relative) const { return dir_.path() / relative; }

  TempDir dir_;
  std::unique_ptr<ServerProcess> quillbox_;
  std::unique_ptr<NginxProcess> nginx_;
};

TEST_F(BehindNginx, UploadListAndDeleteReachTheDisk) {
  // Larger than the in-memory body buffer, so nginx spools this upload to disk first.
  const std::string big = binaryContent(1536 * 1024);
  HttpResponse upload =
      send(uploadRequest("alice", "s-42", "", {{"a.pdf", big}, {"b.png", "PNG bytes"}}));
  EXPECT_EQ(upload.status, 200) << upload.body << nginx_->errorLog();
  EXPECT_EQ(upload.header("Content-Type"), "application/json");
  EXPECT_EQ(upload.body, R"({"files":["a.pdf","b.png"],"ok":true})");
  EXPECT_TRUE(readText(at("docs/alice/s-42/a.pdf")) == big);
  EXPECT_EQ(readText(at("docs/alice/s-42/b.png")), "PNG bytes");

  const std::string folder = R"({"id":"alice","session":"s-42","prop":""})";
  EXPECT_EQ(send(jsonPostRequest("/loadattachments", folder)).body, R"(["a.pdf","b.png"])");

  HttpResponse deletion = send(jsonPostRequest(
      "/deleteattachment", R"({"id":"alice","session":"s-42","prop":"","filename":"a.pdf"})"));
  EXPECT_EQ(deletion.status, 200);
  EXPECT_EQ(deletion.body, R"({"deleted":true,"file":"a.pdf","ok":true})");
  EXPECT_FALSE(fs::exists(at("docs/alice/s-42/a.pdf")));
  EXPECT_EQ(send(jsonPostRequest("/loadattachments", folder)).body, R"(["b.png"])");
}

TEST_F(BehindNginx, CrossOriginHeadersComeFromQuillboxOnce) {
  HttpResponse preflight = send(
      "OPTIONS /upload HTTP/1.1\r\nHost: test\r\nOrigin: http://app.example\r\n"
      "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: "
      "Content-Type\r\n\r\n");
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.body, "");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Methods"), "GET,POST,PUT,PATCH,DELETE,OPTIONS");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"),
            "Origin,Content-Type,Accept,Authorization");
  EXPECT_EQ(preflight.header("Vary"),
            "Access-Control-Request-Method, Access-Control-Request-Headers, Origin");
  EXPECT_FALSE(fs::exists(at("docs/alice")));

  // A browser refuses a reply with two Allow-Origin headers: the proxy must add none.
  HttpResponse failure =
      send(postRequest("/upload", "application/json", "{}", "Origin: http://app.example\r\n"));
  EXPECT_EQ(failure.status, 400);
  EXPECT_EQ(failure.body, "invalid multipart form");
  EXPECT_EQ(failure.headerCount("Access-Control-Allow-Origin"), 1u);
  EXPECT_EQ(failure.header("Access-Control-Allow-Origin"), "*");
}

struct PageCase {
  std::string name;
  std::string target;
  std::string contentType;
  std::string body;
};

void PrintTo(const PageCase& c, std::ostream* os) {
  *os << c.name;
}

class BehindNginxPages : public BehindNginx, public ::testing::WithParamInterface<PageCase> {};

TEST_P(BehindNginxPages, ServedFromStatic) {
  const PageCase& c = GetParam();
  HttpResponse response = send("GET " + c.target + " HTTP/1.1\r\nHost: test\r\n\r\n");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("Content-Type"), c.contentType);
  EXPECT_EQ(response.body, c.body);
}

INSTANTIATE_TEST_SUITE_P(Paths, BehindNginxPages,
                         ::testing::Values(
                             // A client-side route of the front end gets the entry page.
                             PageCase{"EntryPageForClientRoute", "/sessions/alice/s-42",
                                      "text/html; charset=utf-8", kIndex},
                             PageCase{"FileBelowStatic", "/app.js",
                                      "text/javascript; charset=utf-8", kAppJs}),
                         [](const auto& info) { return info.param.name; });

struct LimitCase {
  std::string name;
  std::size_t bodySize;
  int status;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

class BehindNginxLimits : public BehindNginx, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(BehindNginxLimits, BodyLimitMatchesQuillbox) {
  const LimitCase& c = GetParam();
  const std::string empty = uploadBody("alice", "limits", "", {{"full.bin", ""}});
  std::string content = binaryContent(c.bodySize - empty.size());
  std::string request = uploadRequest("alice", "limits", "", {{"full.bin", content}});
  RawConnection connection(nginx_->port());
  if (c.status == 200) {
    connection.send(request);
  } else {
    // Refused on the head alone: send only the start of the body, as a client still sending.
    connection.send(std::string_view(request).substr(0, request.size() - c.bodySize + 65536));
  }
  HttpResponse response = connection.readResponse();
  EXPECT_EQ(response.status, c.status) << response.body;
  if (c.status == 200) {
    EXPECT_TRUE(readText(at("docs/alice/limits/full.bin")) == content);
  } else {
    EXPECT_FALSE(fs::exists(at("docs/alice")));
    EXPECT_NE(nginx_->errorLog().find("too large body"), std::string::npos) << nginx_->errorLog();
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BehindNginxLimits,
                         ::testing::Values(LimitCase{"ExactlyTheLimit", kBodyLimit, 200},
                                           LimitCase{"OneByteOver", kBodyLimit + 1, 413},
                                           LimitCase{"FiveMebibytes", 5 * 1024 * 1024, 413}),
                         [](const auto& info) { return info.param.name; });

TEST_F(BehindNginx, UpstreamConnectionIsKeptAlive) {
  if (!std::filesystem::exists("/proc/net/tcp"))
    GTEST_SKIP() << "counts connections in /proc, which only Linux has";
  // Each client request comes on a new connection; nginx should carry them over the few
  // upstream connections it keeps (on a loaded machine the next request can arrive before the
  // last upstream connection is back in nginx's cache, and nginx then opens another; a short
  // pause after each reply leaves it the time to put the connection back).
  for (int i = 0; i < 10; ++i) {
    HttpResponse response = send("GET /health HTTP/1.1\r\nHost: test\r\n\r\n");
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  int upstream = establishedConnectionsOn(quillbox_->port());
  EXPECT_GE(upstream, 1);
  EXPECT_LE(upstream, 4) << "a new upstream connection for most requests";
}

}  // namespace
}  // namespace quillbox::testing
