#include "hosting/entry_page.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/text/http_date.hpp"
#include "hosting_test_support.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::hosting {
namespace {

using quillbox::testing::InProcessRequest;
using testing::Reply;

constexpr std::time_t kModified = 1700000000;
const std::string kIndex = "<!doctype html><title>entry page</title>";  // 40 bytes

// The fallback behind a layer that adds a cross-origin header, run inside a working directory
// that holds ./static/index.html.
class EntryPageTest : public ::testing::Test {
 protected:
  EntryPageTest() : cwd_(dir_.path()) {
    dir_.write("static/index.html", kIndex);
    testing::setModified(dir_.path() / "static/index.html", kModified);
    auto page = std::make_shared<const EntryPage>(std::make_shared<const MediaTypes>(), tasks_);
    table_.use(core::MethodSet::all(), "/", [](core::RequestContext& ctx) {
      ctx.response.headers.set("Access-Control-Allow-Origin", "*");
      return ctx.next();
    });
    table_.use(core::MethodSet::all(), "/",
               [page](core::RequestContext& ctx) { return serveEntryPage(ctx, *page); });
  }

  Reply send(const std::string& method, const std::string& target,
             std::vector<std::pair<std::string, std::string>> headers = {}) {
    InProcessRequest request;
    request.method = method;
    request.target = target;
    request.headers = std::move(headers);
    return testing::runRequest(table_, std::move(request));
  }

  quillbox::testing::TempDir dir_;
  testing::WorkingDirectory cwd_;
  testing::ManualPeriodicTasks tasks_;
  core::RouteTable table_;
};

TEST_F(EntryPageTest, EveryMethodAndPathGetsThePage) {
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/missing/route"},
           {"GET", "/"},
           {"HEAD", "/x"},
           {"POST", "/anything"},
           {"PUT", "/"},
           {"DELETE", "/x"},
           {"PATCH", "/a/b?c=d"},
           {"OPTIONS", "/x"},
           {"TRACE", "/x"},
           {"CONNECT", "/x"},
       }) {
    Reply reply = send(method, target);
    EXPECT_EQ(reply.status, 200) << method << " " << target;
    EXPECT_EQ(reply.body, kIndex) << method << " " << target;
    EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8") << method;
    EXPECT_EQ(reply.header("Accept-Ranges"), "bytes") << method;
    EXPECT_EQ(reply.header("Last-Modified"), core::formatHttpDate(kModified)) << method;
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*") << method;
    EXPECT_FALSE(reply.header("Content-Range")) << method;
  }
}

TEST_F(EntryPageTest, TheRequestLosesAcceptEncodingButKeepsItsPath) {
  InProcessRequest request;
  request.target = "/deep/link?tab=2";
  request.headers = {{"Accept-Encoding", "gzip, br"}, {"accept-encoding", "deflate"}};
  quillbox::testing::InProcessExchange exchange(std::move(request));
  core::RequestContext& ctx = exchange.run(table_);
  EXPECT_FALSE(ctx.request.headers.has("Accept-Encoding"));
  EXPECT_EQ(ctx.request.path, "/deep/link");
  EXPECT_EQ(ctx.request.query, "tab=2");
  EXPECT_FALSE(ctx.response.headers.get("Content-Encoding"));
}

struct RangeCase {
  std::string range;
  int status;
  std::string body;
  std::optional<std::string> contentRange;
};

TEST_F(EntryPageTest, ByteRanges) {
  const std::vector<RangeCase> cases = {
      {"bytes=0-9", 206, kIndex.substr(0, 10), "bytes 0-9/40"},
      {"bytes=10-", 206, kIndex.substr(10), "bytes 10-39/40"},
      {"bytes=-7", 206, kIndex.substr(33), "bytes 33-39/40"},
      {"bytes=0-100000", 206, kIndex, "bytes 0-39/40"},
      {"bytes=39-39", 206, ">", "bytes 39-39/40"},
      {"bytes=0-9,20-29", 416, "Range Not Satisfiable", std::nullopt},
      {"bytes=40-", 416, "Range Not Satisfiable", std::nullopt},
      {"bytes=9-0", 416, "Range Not Satisfiable", std::nullopt},
      {"pages=0-9", 416, "Range Not Satisfiable", std::nullopt},
      {"bytes=x", 416, "Range Not Satisfiable", std::nullopt},
  };
  for (const RangeCase& c : cases) {
    Reply reply = send("GET", "/missing", {{"Range", c.range}});
    EXPECT_EQ(reply.status, c.status) << c.range;
    EXPECT_EQ(reply.body, c.body) << c.range;
    EXPECT_EQ(reply.header("Content-Range"), c.contentRange) << c.range;
    if (c.status == 206) {
      EXPECT_EQ(reply.header("Accept-Ranges"), "bytes") << c.range;
      EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8") << c.range;
      EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*") << c.range;
      ASSERT_TRUE(reply.file);
      EXPECT_EQ(reply.file->length, c.body.size());
    } else {
      // Started from an empty reply: only the plain-text type remains.
      EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8") << c.range;
      EXPECT_FALSE(reply.header("Accept-Ranges")) << c.range;
      EXPECT_FALSE(reply.header("Access-Control-Allow-Origin")) << c.range;
    }
  }
}

TEST_F(EntryPageTest, ANotModifiedPageGets304BeforeAnyRange) {
  Reply reply =
      send("GET", "/x",
           {{"If-Modified-Since", core::formatHttpDate(kModified)}, {"Range", "bytes=0-1"}});
  EXPECT_EQ(reply.status, 304);
  EXPECT_TRUE(reply.headers.empty());
  EXPECT_TRUE(reply.body.empty());

  Reply earlier = send("GET", "/x", {{"If-Modified-Since", core::formatHttpDate(kModified - 1)}});
  EXPECT_EQ(earlier.status, 200);
  EXPECT_EQ(earlier.body, kIndex);
}

TEST_F(EntryPageTest, AMissingPageIsA404Failure) {
  std::filesystem::remove(dir_.path() / "static/index.html");
  for (const char* method : {"GET", "POST"}) {
    Reply reply = send(method, "/x");
    EXPECT_EQ(reply.status, 404) << method;
    EXPECT_EQ(reply.body, "sendfile: file ./static/index.html not found") << method;
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8") << method;
    // An error reply keeps the headers set before it.
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*") << method;
    EXPECT_FALSE(reply.header("Accept-Ranges")) << method;
  }
}

TEST_F(EntryPageTest, AVanishedWorkingDirectoryIsA500Failure) {
  std::filesystem::create_directory(dir_.path() / "gone");
  testing::WorkingDirectory inside(dir_.path() / "gone");
  std::filesystem::remove(dir_.path() / "gone");
  Reply reply = send("GET", "/x");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "failed to determine abs file path: No such file or directory");
}

TEST(EntryPagePath, IsAbsoluteBelowTheWorkingDirectory) {
  EXPECT_EQ(entryPagePathIn("/srv/site"), "/srv/site/static/index.html");
  EXPECT_EQ(entryPagePathIn("/srv/site/"), "/srv/site/static/index.html");
  EXPECT_EQ(entryPagePathIn("/"), "/static/index.html");
}

}  // namespace
}  // namespace quillbox::hosting
