#include "hosting/static_site.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/text/http_date.hpp"
#include "hosting_test_support.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::hosting {
namespace {

using namespace std::chrono_literals;
using quillbox::testing::InProcessRequest;
using testing::Reply;

constexpr std::time_t kModified = 1700000000;
const std::string kIndex = "<!doctype html><title>entry</title>";
const std::string kAppJs = "console.log('app');\n";
const std::string kFallback = "fallback";

// A table like the program's: a layer that adds a cross-origin header, the static route, and a
// last stage that marks what it answered.
class StaticSiteTest : public ::testing::Test {
 protected:
  StaticSiteTest() {
    dir_.write("static/index.html", kIndex);
    dir_.write("static/app.js", kAppJs);
    dir_.write("static/sub/index.html", "<p>sub</p>");
    dir_.write("static/notes", "plain words\n");
    dir_.write("static/blob", std::string("\x01\x02\x03\x00", 4));
    dir_.write("secret.txt", "outside the root");
    std::filesystem::create_directories(dir_.path() / "static/empty");
    std::filesystem::create_directories(dir_.path() / "static/index-is-a-folder/index.html");
    testing::setModified(dir_.path() / "static/app.js", kModified);
    buildTable({});
  }

  void buildTable(CacheTimings timings) {
    site_ = std::make_shared<StaticSite>((dir_.path() / "static").string(),
                                         std::make_shared<const MediaTypes>(), tasks_, timings);
    table_ = std::make_unique<core::RouteTable>();
    table_->use(core::MethodSet::all(), "/", [](core::RequestContext& ctx) {
      ctx.response.headers.set("Access-Control-Allow-Origin", "*");
      std::string_view preset = ctx.request.headers.value("X-Preset-Type");
      if (!preset.empty()) ctx.response.headers.set("Content-Type", std::string(preset));
      return ctx.next();
    });
    table_->use({core::Method::Get, core::Method::Head}, "/",
                [site = site_](core::RequestContext& ctx) { return serveStatic(ctx, *site); });
    table_->use(core::MethodSet::all(), "/", [](core::RequestContext& ctx) -> core::Result {
      ctx.response.headers.set("X-Stage", "fallback");
      ctx.response.setBody(kFallback);
      return {};
    });
  }

  Reply get(const std::string& target,
            std::vector<std::pair<std::string, std::string>> headers = {},
            const std::string& method = "GET") {
    InProcessRequest request;
    request.method = method;
    request.target = target;
    request.headers = std::move(headers);
    return testing::runRequest(*table_, std::move(request));
  }

  quillbox::testing::TempDir dir_;
  testing::ManualPeriodicTasks tasks_;
  std::shared_ptr<StaticSite> site_;
  std::unique_ptr<core::RouteTable> table_;
};

struct PathCase {
  std::string target;
  std::string body;  // kFallback when the request was passed on
  std::string contentType;
};

TEST_F(StaticSiteTest, PathsMapToFilesBelowTheRoot) {
  const std::string html = "text/html; charset=utf-8";
  const std::string js = "text/javascript; charset=utf-8";
  const std::vector<PathCase> cases = {
      {"/", kIndex, html},
      {"/index.html", kIndex, html},
      {"/app.js", kAppJs, js},
      {"/app.js/", kAppJs, js},
      {"//app.js", kAppJs, js},
      {"/app.js?v=2", kAppJs, js},
      {"/%61pp.js", kAppJs, js},
      {"/sub", "<p>sub</p>", html},
      {"/sub/", "<p>sub</p>", html},
      {"/sub/../app.js", kAppJs, js},
      {"/../../app.js", kAppJs, js},
      // Sniffed: no table knows these names.
      {"/notes", "plain words\n", "text/plain; charset=utf-8"},
      {"/blob", std::string("\x01\x02\x03\x00", 4), "application/octet-stream"},
      // Passed on: missing, outside the root, or a directory without a usable index.
      {"/missing/route", kFallback, ""},
      {"/APP.JS", kFallback, ""},
      {"/../secret.txt", kFallback, ""},
      {"/%2e%2e/secret.txt", kFallback, ""},
      {"/..%2fsecret.txt", kFallback, ""},
      {"/empty", kFallback, ""},
      {"/empty/", kFallback, ""},
      {"/index-is-a-folder", kFallback, ""},
  };
  for (const PathCase& c : cases) {
    Reply reply = get(c.target);
    EXPECT_EQ(reply.status, 200) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
    EXPECT_EQ(reply.header("Content-Type").value_or(""), c.contentType) << c.target;
    EXPECT_EQ(reply.header("X-Stage").has_value(), c.body == kFallback) << c.target;
  }
}

TEST_F(StaticSiteTest, AServedFileCarriesItsDateAndTypeButNoRangeOrCacheHeaders) {
  Reply reply = get("/app.js", {{"Range", "bytes=0-3"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Last-Modified"), core::formatHttpDate(kModified));
  EXPECT_EQ(reply.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*");
  for (const char* absent : {"Accept-Ranges", "Content-Range", "Cache-Control", "ETag",
                             "Content-Disposition", "Content-Encoding", "Content-Length"}) {
    EXPECT_FALSE(reply.header(absent)) << absent;
  }
  // The body is the whole file, as a slice for the connection to stream.
  ASSERT_TRUE(reply.file);
  EXPECT_EQ(reply.file->offset, 0u);
  EXPECT_EQ(reply.file->length, kAppJs.size());
  EXPECT_EQ(reply.body, kAppJs);
}

TEST_F(StaticSiteTest, HeadBuildsTheSameReplyAsGet) {
  Reply viaGet = get("/app.js");
  Reply viaHead = get("/app.js", {}, "HEAD");
  EXPECT_EQ(viaHead.status, viaGet.status);
  EXPECT_EQ(viaHead.header("Last-Modified"), viaGet.header("Last-Modified"));
  EXPECT_EQ(viaHead.header("Content-Type"), viaGet.header("Content-Type"));
  ASSERT_TRUE(viaHead.file);
  EXPECT_EQ(viaHead.file->length, kAppJs.size());
}

TEST_F(StaticSiteTest, OtherMethodsNeverLookIntoTheRoot) {
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    Reply reply = get("/app.js", {}, method);
    EXPECT_EQ(reply.body, kFallback) << method;
  }
}

TEST_F(StaticSiteTest, AnEarlierContentTypeIsKept) {
  Reply reply = get("/app.js", {{"X-Preset-Type", "text/x-preset"}});
  EXPECT_EQ(reply.header("Content-Type"), "text/x-preset");
  EXPECT_EQ(reply.body, kAppJs);
}

TEST_F(StaticSiteTest, PassingOnKeepsEarlierHeadersUnlessTheDirectoryHadNoIndex) {
  Reply missing = get("/missing");
  EXPECT_EQ(missing.header("Access-Control-Allow-Origin"), "*");
  // The directory case starts from an empty reply before passing on.
  Reply directory = get("/empty");
  EXPECT_EQ(directory.body, kFallback);
  EXPECT_FALSE(directory.header("Access-Control-Allow-Origin"));
  // Passing on resets the type and body, whatever an earlier layer chose.
  Reply preset = get("/missing", {{"X-Preset-Type", "text/x-preset"}});
  EXPECT_FALSE(preset.header("Content-Type"));
}

TEST_F(StaticSiteTest, ANulByteGets400FromAnEmptyReply) {
  for (const char* target : {"/%00", "/app.js%00", "/sub/%00/x"}) {
    Reply reply = get(target);
    EXPECT_EQ(reply.status, 400) << target;
    EXPECT_EQ(reply.body, "Are you a hacker?") << target;
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8") << target;
    EXPECT_FALSE(reply.header("Access-Control-Allow-Origin")) << target;
    EXPECT_FALSE(reply.header("X-Stage")) << target;
  }
}

struct ConditionalCase {
  std::string ifModifiedSince;
  int status;
};

TEST_F(StaticSiteTest, IfModifiedSinceComparesWholeSeconds) {
  // Half a second past kModified: the fraction does not count.
  testing::setModified(dir_.path() / "static/app.js", kModified, 500ms);
  const std::vector<ConditionalCase> cases = {
      {core::formatHttpDate(kModified), 304},
      {core::formatHttpDate(kModified + 3600), 304},
      {core::formatHttpDate(kModified - 1), 200},
      {"Tuesday, 14-Nov-23 22:13:20 GMT", 200},  // same moment, but not an IMF-fixdate
      {"not a date", 200},
      {"", 200},
  };
  for (const ConditionalCase& c : cases) {
    Reply reply = get("/app.js", {{"If-Modified-Since", c.ifModifiedSince}});
    EXPECT_EQ(reply.status, c.status) << c.ifModifiedSince;
    if (c.status == 304) {
      // Nothing of the earlier layers, no body.
      EXPECT_TRUE(reply.headers.empty()) << c.ifModifiedSince;
      EXPECT_FALSE(reply.file);
      EXPECT_TRUE(reply.body.empty());
    } else {
      EXPECT_EQ(reply.body, kAppJs) << c.ifModifiedSince;
    }
  }
}

TEST_F(StaticSiteTest, AnOpenedFileAnswersItsPathUntilSwept) {
  buildTable({.reuse = 30ms, .sweepEvery = 10ms});
  EXPECT_EQ(get("/app.js").body, kAppJs);

  // Edited in place: the cached entry still has the earlier size and date.
  const std::string edited = "console.log('edited, and longer');\n";
  dir_.write("static/app.js", edited);
  testing::setModified(dir_.path() / "static/app.js", kModified + 60);
  Reply stale = get("/app.js");
  EXPECT_EQ(stale.file->length, kAppJs.size());
  EXPECT_EQ(stale.header("Last-Modified"), core::formatHttpDate(kModified));

  std::this_thread::sleep_for(60ms);
  tasks_.runAll();
  Reply fresh = get("/app.js");
  EXPECT_EQ(fresh.body, edited);
  EXPECT_EQ(fresh.header("Last-Modified"), core::formatHttpDate(kModified + 60));
}

TEST_F(StaticSiteTest, AMissAnswersItsPathUntilSwept) {
  buildTable({.reuse = 30ms, .sweepEvery = 10ms});
  EXPECT_EQ(get("/late.js").body, kFallback);
  // Created after the miss: still passed on, like an edited file is still sent as it was.
  dir_.write("static/late.js", "late");
  EXPECT_EQ(get("/late.js").body, kFallback);

  std::this_thread::sleep_for(60ms);
  tasks_.runAll();
  EXPECT_EQ(get("/late.js").body, "late");
}

TEST_F(StaticSiteTest, AFileRemovedAfterOpeningIsStillSentFromTheCache) {
  EXPECT_EQ(get("/app.js").body, kAppJs);
  std::filesystem::remove(dir_.path() / "static/app.js");
  EXPECT_EQ(get("/app.js").body, kAppJs);
}

TEST(StaticRoot, IsTheStaticFolderOfTheWorkingDirectory) {
  EXPECT_EQ(staticRootIn(std::string("/srv/site")), "/srv/site/static");
  EXPECT_EQ(staticRootIn(std::string("/srv/site/")), "/srv/site/static");
  EXPECT_EQ(staticRootIn(std::string("/")), "/static");
  EXPECT_EQ(staticRootIn(std::nullopt), "./static");
}

}  // namespace
}  // namespace quillbox::hosting
