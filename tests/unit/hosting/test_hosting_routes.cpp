#include "hosting/hosting_routes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "hosting_test_support.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::hosting {
namespace {

using namespace std::chrono_literals;
using quillbox::testing::InProcessRequest;
using testing::Reply;

// Registers both routes the way the program does, with the working directory holding the site.
class HostingRoutesTest : public ::testing::Test {
 protected:
  HostingRoutesTest() : cwd_(dir_.path()) {
    dir_.write("static/index.html", "<p>entry</p>");
    dir_.write("static/app.js", "let a;\n");
    addStaticRoute(table_, tasks_);
    // A POST route in between, as the attachment endpoints are.
    table_.add({core::Method::Post}, "/upload", core::MatchKind::exact,
               {[](core::RequestContext& ctx) -> core::Result {
                 ctx.response.setBody("uploaded");
                 return {};
               }});
    addEntryPageFallback(table_, tasks_);
  }

  Reply send(const std::string& method, const std::string& target) {
    InProcessRequest request;
    request.method = method;
    request.target = target;
    return testing::runRequest(table_, std::move(request));
  }

  quillbox::testing::TempDir dir_;
  testing::WorkingDirectory cwd_;
  testing::ManualPeriodicTasks tasks_;
  core::RouteTable table_;
};

TEST_F(HostingRoutesTest, EachRouteSweepsItsOwnCacheEveryFiveSeconds) {
  ASSERT_EQ(tasks_.tasks().size(), 2u);
  for (const auto& task : tasks_.tasks())
    EXPECT_EQ(task.interval, 5000ms);
}

TEST_F(HostingRoutesTest, StaticFilesForGetAndHeadTheEntryPageForTheRest) {
  Reply file = send("GET", "/app.js");
  EXPECT_EQ(file.body, "let a;\n");
  EXPECT_FALSE(file.header("Accept-Ranges"));

  EXPECT_EQ(send("HEAD", "/app.js").file->length, 7u);

  // GET / is the static route's; the same page through the fallback offers ranges.
  Reply root = send("GET", "/");
  EXPECT_EQ(root.body, "<p>entry</p>");
  EXPECT_FALSE(root.header("Accept-Ranges"));
  Reply fallback = send("GET", "/missing/route");
  EXPECT_EQ(fallback.body, "<p>entry</p>");
  EXPECT_EQ(fallback.header("Accept-Ranges"), "bytes");

  for (const char* method : {"POST", "PUT", "DELETE"}) {
    Reply reply = send(method, "/app.js");
    EXPECT_EQ(reply.status, 200) << method;
    EXPECT_EQ(reply.body, "<p>entry</p>") << method;
    EXPECT_EQ(reply.header("Accept-Ranges"), "bytes") << method;
  }
  EXPECT_EQ(send("POST", "/upload").body, "uploaded");
}

TEST_F(HostingRoutesTest, WithoutTheEntryPageEverythingUnansweredIs404) {
  std::filesystem::remove(dir_.path() / "static/index.html");
  for (const char* target : {"/", "/missing"}) {
    Reply reply = send("GET", target);
    EXPECT_EQ(reply.status, 404) << target;
    EXPECT_EQ(reply.body, "sendfile: file ./static/index.html not found") << target;
  }
  EXPECT_EQ(send("GET", "/app.js").body, "let a;\n");
}

}  // namespace
}  // namespace quillbox::hosting
