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
  std::optional<std::string> exposeHeaders = std::nullopt;
  std::optional<std::string> maxAge = std::nullopt;
};

struct WireCase {
  std::string name;
  std::string request;  // request line and headers, without the final empty line
  int status;
  std::string body;
  CorsHeaders expected;
  bool refused = false;  // answered before the pipeline, and the connection closed
};

// Keeps test names readable.
void PrintTo(const WireCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr const char* kPreflightVary =
    "Access-Control-Request-Method, Access-Control-Request-Headers, Origin";
constexpr const char* kMethods = "GET,POST,PUT,PATCH,DELETE,OPTIONS";
constexpr const char* kExposed =
    "Location,Upload-Offset,Upload-Length,Upload-Expires,Upload-Metadata,Upload-Stored-Name,"
    "Tus-Resumable,Tus-Version,Tus-Extension,Tus-Max-Size,Content-Disposition,Content-Range,"
    "Accept-Ranges,WWW-Authenticate";
const CorsHeaders kNone{};
const CorsHeaders kReadable{std::nullopt, "*", std::nullopt, std::nullopt, kExposed};
const CorsHeaders kOriginOnly{std::nullopt, "*", std::nullopt, std::nullopt};
const CorsHeaders kPreflight{kPreflightVary, "*",
                             kMethods,       "Origin,Content-Type,Accept,Authorization",
                             std::nullopt,   "7200"};
const CorsHeaders kResumablePreflight{kPreflightVary,
                                      "*",
                                      kMethods,
                                      "Origin,Content-Type,Accept,Authorization,Tus-Resumable,"
                                      "Upload-Length,Upload-Offset,Upload-Metadata,"
                                      "Upload-Defer-Length,Upload-Concat,X-HTTP-Method-Override,"
                                      "X-Requested-With",
                                      std::nullopt,
                                      "7200"};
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
  EXPECT_EQ(response.header("Access-Control-Expose-Headers"), c.expected.exposeHeaders);
  EXPECT_EQ(response.header("Access-Control-Max-Age"), c.expected.maxAge);
  EXPECT_EQ(response.header("Access-Control-Allow-Credentials"), std::nullopt);
  if (response.status == 204) {
    EXPECT_EQ(response.header("Content-Type"), std::nullopt);
    EXPECT_EQ(response.header("Content-Length"), std::nullopt);
    EXPECT_TRUE(response.header("Date").has_value());
  }

  if (c.refused) {
    EXPECT_EQ(response.header("Connection"), "close");
    return;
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
        WireCase{"PreflightForResumableUpload",
                 "OPTIONS /tus/ HTTP/1.1\r\nOrigin: http://127.0.0.1:5173\r\n"
                 "Access-Control-Request-Method: POST\r\n"
                 "Access-Control-Request-Headers: tus-resumable,upload-length,upload-metadata",
                 204, "", kResumablePreflight},
        WireCase{"SameOriginPostReadsEveryHeaderAlready",
                 "POST /upload HTTP/1.1\r\nOrigin: http://test\r\nContent-Length: 0", 400,
                 "invalid multipart form", kOriginOnly},
        // Answered before the pipeline, yet readable by a page of another origin, so that it
        // sees the status instead of a network error.
        WireCase{"UnknownMethod", "PROPFIND /health HTTP/1.1\r\nOrigin: https://a.example", 400,
                 "Invalid http method", kOriginOnly},
        WireCase{"UnknownMethodFromTheSameOrigin",
                 "PROPFIND /health HTTP/1.1\r\nOrigin: http://test", 400, "Invalid http method",
                 kNone},
        WireCase{"BodyOverTheLimit",
                 "POST /upload HTTP/1.1\r\nOrigin: https://a.example\r\n"
                 "Content-Length: 4194305",
                 413, "Request Entity Too Large", kOriginOnly, true},
        WireCase{"BodyOverTheLimitAwaitingContinue",
                 "POST /upload HTTP/1.1\r\nOrigin: https://a.example\r\n"
                 "Expect: 100-continue\r\nContent-Length: 4194305",
                 413, "Request Entity Too Large", kOriginOnly, true},
        WireCase{"BodyOverTheLimitWithoutOrigin",
                 "POST /upload HTTP/1.1\r\nContent-Length: 4194305", 413,
                 "Request Entity Too Large", kNone, true},
        WireCase{"BodyOverTheLimitFromTheSameOrigin",
                 "POST /upload HTTP/1.1\r\nOrigin: http://test\r\nContent-Length: 4194305", 413,
                 "Request Entity Too Large", kNone, true},
        WireCase{"HeadOverTheLimit",
                 "GET /health HTTP/1.1\r\nOrigin: https://a.example\r\nX-Long: " +
                     std::string(5000, 'a'),
                 431, "Request Header Fields Too Large", kOriginOnly, true},
        // Browsers send Origin after the credentials, so it may lie past the limit.
        WireCase{"HeadOverTheLimitBeforeItsOrigin",
                 "GET /health HTTP/1.1\r\nAuthorization: Bearer " + std::string(5000, 't') +
                     "\r\nOrigin: https://a.example",
                 431, "Request Header Fields Too Large", kOriginOnly, true},
        WireCase{"HeadOverTheLimitBeforeItsOriginFromTheSameOrigin",
                 "GET /health HTTP/1.1\r\nAuthorization: Bearer " + std::string(5000, 't') +
                     "\r\nOrigin: http://test",
                 431, "Request Header Fields Too Large", kNone, true},
        WireCase{"HeadOverTheLimitWithoutOrigin",
                 "GET /health HTTP/1.1\r\nAuthorization: Bearer " + std::string(70000, 't'), 431,
                 "Request Header Fields Too Large", kNone, true},
        WireCase{"UnreadableHead",
                 "GET /health HTTP/1.1\r\nOrigin: https://a.example\r\nNo colon here", 400,
                 "error when reading request headers: bad field (78 bytes received: "
                 "\"GET /health HTTP/1.1\\r\\nOrigin: https://a.example\\r\\nNo colon here"
                 "\\r\\nHost: test\\r\\n\\r\\n\")",
                 kOriginOnly, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillbox::testing
