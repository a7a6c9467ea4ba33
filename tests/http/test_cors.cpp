// The cross-origin policy as a browser sees it on the wire.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "support/raw_http.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::testing {
namespace {

// nullopt: the header must be absent.
struct CorsHeaders {
  std::optional<std::string> vary;
  std::optional<std::string> allowOrigin;
  std::optional<std::string> allowMethods;
  std::optional<std::string> allowHeaders;
};

struct WireCase {
  std::string name;
  std::string request;  // request line and headers, without the final empty line
  int status;
  std::string body;
  CorsHeaders expected;
};

// Keeps test names readable.
void PrintTo(const WireCase& c, std::ostream* os) {
  *os << c.name;
}

const CorsHeaders kNone{};
const CorsHeaders kReadable{std::nullopt, "*", std::nullopt, std::nullopt};
const CorsHeaders kPreflight{
    "Access-Control-Request-Method, Access-Control-Request-Headers, Origin", "*",
    "GET,POST,PUT,PATCH,DELETE,OPTIONS", "Origin,Content-Type,Accept,Authorization"};
const CorsHeaders kVaryOrigin{"Origin", std::nullopt, std::nullopt, std::nullopt};

class CorsOnTheWire : public ::testing::TestWithParam<WireCase> {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    server_ = std::make_unique<ServerProcess>(dir_->path());
  }
  static void TearDownTestSuite() {
    server_.reset();
    dir_.reset();
  }

  static std::unique_ptr<TempDir> dir_;
  static std::unique_ptr<ServerProcess> server_;
};

std::unique_ptr<TempDir> CorsOnTheWire::dir_;
std::unique_ptr<ServerProcess> CorsOnTheWire::server_;

TEST_P(CorsOnTheWire, RepliesCarryThePolicyHeaders) {
  const WireCase& c = GetParam();
  RawConnection connection(server_->port());
  connection.send(c.request + "\r\nHost: test\r\n\r\n");
  HttpResponse response = connection.readResponse();

  EXPECT_EQ(response.status, c.status);
  EXPECT_EQ(response.body, c.body);
  if (c.status >= 400) {
    EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(response.header("Vary"), c.expected.vary);
  EXPECT_LE(response.headerCount("Vary"), 1u);
  EXPECT_EQ(response.header("Access-Control-Allow-Origin"), c.expected.allowOrigin);
  EXPECT_EQ(response.header("Access-Control-Allow-Methods"), c.expected.allowMethods);
  EXPECT_EQ(response.header("Access-Control-Allow-Headers"), c.expected.allowHeaders);
  for (const char* never : {"Access-Control-Allow-Credentials", "Access-Control-Max-Age",
                            "Access-Control-Expose-Headers"}) {
    EXPECT_EQ(response.header(never), std::nullopt) << never;
  }
  if (response.status == 204) {
    EXPECT_EQ(response.header("Content-Type"), std::nullopt);
    EXPECT_EQ(response.header("Content-Length"), std::nullopt);
    EXPECT_TRUE(response.header("Date").has_value());
  }

  // The connection stays usable, so nothing followed the reply that it did not announce.
  connection.send("GET /health HTTP/1.1\r\nHost: test\r\n\r\n");
  HttpResponse after = connection.readResponse();
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, "ok");
}

// What the policy's unit table cannot show: the framing of a 204 on the wire, header names and
// empty values as they arrive, error replies through the whole pipeline, and a request refused
// before the pipeline.
INSTANTIATE_TEST_SUITE_P(
    Requests, CorsOnTheWire,
    ::testing::Values(
        WireCase{"PreflightForUpload",
                 "OPTIONS /upload HTTP/1.1\r\nOrigin: https://a.example\r\n"
                 "Access-Control-Request-Method: POST\r\n"
                 "Access-Control-Request-Headers: Content-Type",
                 204, "", kPreflight},
        WireCase{"PreflightForUnknownPath",
                 "OPTIONS /no/such/page HTTP/1.1\r\norigin: null\r\n"
                 "access-control-request-method: GET",
                 204, "", kPreflight},
        WireCase{"OptionsWithEmptyRequestMethod",
                 "OPTIONS /anything HTTP/1.1\r\nOrigin: https://a.example\r\n"
                 "Access-Control-Request-Method: ",
                 204, "", kVaryOrigin},
        WireCase{"OptionsWithoutOrigin", "OPTIONS /anything HTTP/1.1", 204, "", kNone},
        // Error replies stay readable by the page that caused them.
        WireCase{"ErrorReplyOnPost",
                 "POST /upload HTTP/1.1\r\nOrigin: https://a.example\r\n"
                 "Content-Length: 0",
                 400, "invalid multipart form", kReadable},
        WireCase{"ErrorReplyOnUnknownPath",
                 "GET /no/such/page HTTP/1.1\r\nOrigin: https://a.example", 404,
                 "sendfile: file ./static/index.html not found", kReadable},
        // Refused before the pipeline: no policy headers.
        WireCase{"UnknownMethod", "PROPFIND /health HTTP/1.1\r\nOrigin: https://a.example", 400,
                 "Invalid http method", kNone}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillbox::testing
