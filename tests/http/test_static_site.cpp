// The static site and the entry-page fallback as a client sees them on the wire.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/raw_http.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::testing {
namespace {

constexpr std::time_t kModified = 1700000000;
constexpr const char* kModifiedText = "Tue, 14 Nov 2023 22:13:20 GMT";
constexpr const char* kOneSecondEarlier = "Tue, 14 Nov 2023 22:13:19 GMT";
constexpr const char* kHtml = "text/html; charset=utf-8";

const std::string kIndex = "<!doctype html><title>front end</title><div id=app></div>\n";
const std::string kAppJs = "document.getElementById('app').textContent = 'hi';\n";
const std::string kSubIndex = "<p>sub page</p>\n";

void setModified(const std::filesystem::path& file, std::time_t seconds) {
  std::filesystem::last_write_time(
      file,
      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds))));
}

// Writes a front end into dir's ./static (and one file beside it that must never be served).
void writeSite(const TempDir& dir, bool withIndex) {
  if (withIndex) dir.write("static/index.html", kIndex);
  dir.write("static/app.js", kAppJs);
  dir.write("static/sub/index.html", kSubIndex);
  dir.write("static/etc/passwd", "the site's own etc/passwd\n");
  dir.write("static/notes", "release notes, plain text\n");
  dir.write("static/blob", std::string("\x01\x02\x03\x04\x00\xFF", 6));
  dir.write("secret.txt", "outside the static root\n");
  std::filesystem::create_directories(dir.path() / "static/nosub");
  for (const char* file : {"static/index.html", "static/app.js"}) {
    if (std::filesystem::exists(dir.path() / file)) setModified(dir.path() / file, kModified);
  }
}

std::string get(const std::string& target, const std::string& headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: test\r\n" + headers + "\r\n";
}

class StaticSiteServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    writeSite(*dir_, /*withIndex=*/true);
    server_ = std::make_unique<ServerProcess>(dir_->path());
  }
  static void TearDownTestSuite() {
    server_.reset();
    dir_.reset();
  }

  static HttpResponse send(const std::string& request, bool noBody = false) {
    return exchange(server_->port(), request, noBody);
  }

  static std::unique_ptr<TempDir> dir_;
  static std::unique_ptr<ServerProcess> server_;
};

std::unique_ptr<TempDir> StaticSiteServer::dir_;
std::unique_ptr<ServerProcess> StaticSiteServer::server_;

struct PageCase {
  std::string name;
  std::string request;
  int status;
  std::string body;
  std::optional<std::string> contentType;
  bool viaFallback;  // the fallback offers ranges, the static route does not
};

void PrintTo(const PageCase& c, std::ostream* os) {
  *os << c.name;
}

class StaticSitePages : public StaticSiteServer, public ::testing::WithParamInterface<PageCase> {};

TEST_P(StaticSitePages, ServeTheFileOrTheEntryPage) {
  const PageCase& c = GetParam();
  HttpResponse response = send(c.request);
  EXPECT_EQ(response.status, c.status);
  EXPECT_EQ(response.body, c.body);
  EXPECT_EQ(response.header("Content-Type"), c.contentType);
  if (c.status != 304) {
    EXPECT_EQ(response.header("Content-Length"), std::to_string(c.body.size()));
  }
  if (c.status == 200) {
    EXPECT_TRUE(response.header("Last-Modified"));
    EXPECT_EQ(response.header("Accept-Ranges"),
              c.viaFallback ? std::optional<std::string>("bytes") : std::nullopt);
  }
  for (const char* absent : {"Cache-Control", "ETag", "Content-Disposition", "Content-Encoding"}) {
    EXPECT_FALSE(response.header(absent)) << absent;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Wire, StaticSitePages,
    ::testing::Values(
        PageCase{"root", get("/"), 200, kIndex, kHtml, false},
        PageCase{"file", get("/app.js"), 200, kAppJs, "text/javascript; charset=utf-8", false},
        PageCase{"file with trailing slash", get("/app.js/"), 200, kAppJs,
                 "text/javascript; charset=utf-8", false},
        PageCase{"directory", get("/sub"), 200, kSubIndex, kHtml, false},
        PageCase{"directory with slash", get("/sub/"), 200, kSubIndex, kHtml, false},
        PageCase{"directory without index", get("/nosub"), 200, kIndex, kHtml, true},
        PageCase{"directory without index, slash", get("/nosub/"), 200, kIndex, kHtml, true},
        PageCase{"missing route", get("/missing/route"), 200, kIndex, kHtml, true},
        PageCase{"encoded health is a path", get("/%68ealth"), 200, kIndex, kHtml, true},
        PageCase{"post", "POST /anything HTTP/1.1\r\nHost: test\r\nContent-Length: 0\r\n\r\n", 200,
                 kIndex, kHtml, true},
        PageCase{"post to a static file",
                 "POST /app.js HTTP/1.1\r\nHost: test\r\nContent-Length: 0\r\n\r\n", 200, kIndex,
                 kHtml, true},
        PageCase{"put", "PUT / HTTP/1.1\r\nHost: test\r\nContent-Length: 0\r\n\r\n", 200, kIndex,
                 kHtml, true},
        PageCase{"delete", "DELETE /x HTTP/1.1\r\nHost: test\r\n\r\n", 200, kIndex, kHtml, true},
        PageCase{"nul byte", get("/%00"), 400, "Are you a hacker?", "text/plain; charset=utf-8",
                 false},
        PageCase{"traversal stays below the root", get("/../../etc/passwd"), 200,
                 "the site's own etc/passwd\n", "text/plain; charset=utf-8", false},
        PageCase{"encoded traversal", get("/%2e%2e/secret.txt"), 200, kIndex, kHtml, true},
        PageCase{"encoded slash traversal", get("/..%2fsecret.txt"), 200, kIndex, kHtml, true},
        PageCase{"unknown text", get("/notes"), 200, "release notes, plain text\n",
                 "text/plain; charset=utf-8", false},
        PageCase{"unknown binary", get("/blob"), 200, std::string("\x01\x02\x03\x04\x00\xFF", 6),
                 "application/octet-stream", false},
        PageCase{"range on a static file is ignored", get("/app.js", "Range: bytes=0-9\r\n"), 200,
                 kAppJs, "text/javascript; charset=utf-8", false},
        PageCase{"range on the fallback", get("/no/such/file", "Range: bytes=0-9\r\n"), 206,
                 kIndex.substr(0, 10), kHtml, true},
        PageCase{"two ranges on the fallback", get("/no/such/file", "Range: bytes=0-1,4-5\r\n"),
                 416, "Range Not Satisfiable", "text/plain; charset=utf-8", true},
        PageCase{"not modified",
                 get("/app.js", std::string("If-Modified-Since: ") + kModifiedText + "\r\n"), 304,
                 "", std::nullopt, false},
        PageCase{"modified one second later",
                 get("/app.js", std::string("If-Modified-Since: ") + kOneSecondEarlier + "\r\n"),
                 200, kAppJs, "text/javascript; charset=utf-8", false}),
    [](const ::testing::TestParamInfo<PageCase>& info) {
      std::string name;
      for (char ch : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST_F(StaticSiteServer, ARangeReplyNamesItsBytes) {
  HttpResponse response = send(get("/no/such/file", "Range: bytes=0-9\r\n"));
  EXPECT_EQ(response.status, 206);
  EXPECT_EQ(response.header("Content-Range"), "bytes 0-9/" + std::to_string(kIndex.size()));
  EXPECT_EQ(response.header("Content-Length"), "10");
}

TEST_F(StaticSiteServer, ServedFilesCarryTheirModificationTime) {
  EXPECT_EQ(send(get("/app.js")).header("Last-Modified"), kModifiedText);
  EXPECT_EQ(send(get("/")).header("Last-Modified"), kModifiedText);
  EXPECT_EQ(send(get("/missing")).header("Last-Modified"), kModifiedText);
}

TEST_F(StaticSiteServer, HeadGivesTheHeadersOfGetWithoutABody) {
  for (const char* target : {"/app.js", "/missing/route"}) {
    HttpResponse viaGet = send(get(target));
    RawConnection connection(server_->port());
    connection.send(std::string("HEAD ") + target + " HTTP/1.1\r\nHost: test\r\n\r\n");
    HttpResponse viaHead = connection.readResponse(/*noBody=*/true);
    EXPECT_EQ(viaHead.status, viaGet.status) << target;
    for (const char* name : {"Content-Type", "Content-Length", "Last-Modified", "Accept-Ranges"}) {
      EXPECT_EQ(viaHead.header(name), viaGet.header(name)) << target << " " << name;
    }
    // Nothing followed the head: the next reply on the connection starts cleanly.
    connection.send("GET /health HTTP/1.1\r\nHost: test\r\n\r\n");
    HttpResponse next = connection.readResponse();
    EXPECT_EQ(next.status, 200) << target;
    EXPECT_EQ(next.body, "ok") << target;
  }
}

TEST_F(StaticSiteServer, RepliesFromAnEmptyResponseDropTheCrossOriginHeaders) {
  const std::string origin = "Origin: https://app.example\r\n";
  // Content and the entry page keep them.
  EXPECT_EQ(send(get("/app.js", origin)).header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(send(get("/missing", origin)).header("Access-Control-Allow-Origin"), "*");
  // The 400, the 304, the 416, and the entry page reached after a directory without index.
  for (const std::string& request :
       {get("/%00", origin),
        get("/app.js", origin + "If-Modified-Since: " + kModifiedText + "\r\n"),
        get("/missing", origin + "Range: bytes=0-1,3-4\r\n"), get("/nosub", origin)}) {
    HttpResponse response = send(request);
    EXPECT_FALSE(response.header("Access-Control-Allow-Origin")) << request;
  }
}

// A site whose entry page is missing.
class StaticSiteWithoutEntryPage : public ::testing::Test {
 protected:
  StaticSiteWithoutEntryPage() {
    writeSite(dir_, /*withIndex=*/false);
    server_ = std::make_unique<ServerProcess>(dir_.path());
  }

  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(StaticSiteWithoutEntryPage, UnansweredRequestsGet404) {
  for (const std::string& request :
       {get("/"), get("/missing/route"), get("/nosub"),
        std::string("POST /x HTTP/1.1\r\nHost: test\r\nContent-Length: 0\r\n\r\n")}) {
    HttpResponse response = exchange(server_->port(), request);
    EXPECT_EQ(response.status, 404) << request;
    EXPECT_EQ(response.body, "sendfile: file ./static/index.html not found") << request;
    EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8") << request;
  }
  EXPECT_EQ(exchange(server_->port(), get("/app.js")).body, kAppJs);
}

}  // namespace
}  // namespace quillbox::testing
