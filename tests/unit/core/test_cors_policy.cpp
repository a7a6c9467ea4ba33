/*
 * Sends whole requests through a route table that has the CORS policy in front of its routes, and
 * compares status, body and CORS headers with a table of expectations. The fixture registers
 * exception recovery, the policy and then the routes, and that order decides who sees a request
 * first. Each row becomes an in-process request, runs through the table and has its response
 * headers read back as optional strings. A second, separate test calls addToVary directly on a set
 * of headers.
 */
#include "core/layers/cors_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/layers/health.hpp"
#include "core/layers/options_route.hpp"
#include "core/layers/recover_exceptions.hpp"
#include "support/in_process.hpp"

namespace quillbox::core {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The policy's response headers; nullopt means the header must be absent.
struct CorsHeaders {
  // The policy does not touch Vary on ordinary requests; the rows expect it on OPTIONS requests
  // that carry an Origin.
  std::optional<std::string> vary;
  std::optional<std::string> allowOrigin;
  // Set in the two preflight constants and nowhere else, so the test also uses it to recognise a
  // preflight row.
  std::optional<std::string> allowMethods;
  // A preflight gets the policy's own list. On other cross-origin requests a non-empty
  // Access-Control-Request-Headers is copied back unchanged, so "X-A, x-b" keeps its space and its
  // case.
  std::optional<std::string> allowHeaders;
  // This and maxAge have defaults so that constants can leave them off; an omitted one still means
  // that the header must be absent.
  std::optional<std::string> exposeHeaders = std::nullopt;
  std::optional<std::string> maxAge = std::nullopt;
};

struct CorsCase {
  // Used unchanged as the GoogleTest parameter name, so it must be unique and made of letters,
  // digits and underscores, without spaces.
  std::string name;
  std::string method;
  std::string target;
  Headers headers;
  int status;
  // Also tells who answered an OPTIONS request: the policy's preflight reply has an empty body,
  // the OPTIONS route's reply says "No Content".
  std::string body;
  CorsHeaders expected;
};

// Keeps test names readable.
void PrintTo(const CorsCase& c, std::ostream* os) {
  *os << c.name;
}

// This and the lists below are compared as whole strings. Changing the order or spacing in the
// policy fails the tests, even where a browser would see no difference.
constexpr const char* kMethods = "GET,POST,PUT,PATCH,DELETE,OPTIONS";
constexpr const char* kAllowed = "Origin,Content-Type,Accept,Authorization";
constexpr const char* kPreflightVary =
    "Access-Control-Request-Method, Access-Control-Request-Headers, Origin";
// Scripts on another origin can read just a few basic response headers by default, so any further
// header they need must be named here.
constexpr const char* kExposed =
    "Location,Upload-Offset,Upload-Length,Upload-Expires,Upload-Metadata,Upload-Stored-Name,"
    "Tus-Resumable,Tus-Version,Tus-Extension,Tus-Max-Size,Content-Disposition,Content-Range,"
    "Accept-Ranges,WWW-Authenticate";
// Every field is nullopt, so a single CORS header on the response fails the row.
const CorsHeaders kNone{};
const CorsHeaders kReadable{std::nullopt, "*", std::nullopt, std::nullopt, kExposed};
// Same-origin pages read every header unasked, and replies written before the pipeline need
// only the status to be readable.
const CorsHeaders kOriginOnly{std::nullopt, "*", std::nullopt, std::nullopt};
const CorsHeaders kPreflight{kPreflightVary, "*", kMethods, kAllowed, std::nullopt, "7200"};
// The extra names follow the standard list without a space, although the fixture passes them to
// the policy as "Tus-Resumable, Upload-Length".
const CorsHeaders kResumablePreflight{kPreflightVary,
                                      "*",
                                      kMethods,
                                      "Origin,Content-Type,Accept,Authorization,Tus-Resumable,"
                                      "Upload-Length",
                                      std::nullopt,
                                      "7200"};
// For an OPTIONS request that has an Origin but is no preflight: Vary is set, yet no origin is
// allowed.
const CorsHeaders kVaryOrigin{"Origin", std::nullopt, std::nullopt, std::nullopt};

// The policy in front of routes shaped like the service's: the OPTIONS route, the health
// check, a failing upload, a throwing route and a catch-all standing in for the entry page.
class CorsPolicyTest : public ::testing::TestWithParam<CorsCase> {
 protected:
  CorsPolicyTest() {
    // Registered ahead of the policy so that it encloses both the policy and the routes. The row
    // for /throw expects the 500 reply to carry the policy's headers as well, so recovery must not
    // lose them.
    table_.use(MethodSet::all(), "/", recoverExceptions);
    CorsPolicy policy;
    // The prefix matches whole path segments in any case: /tus/ and /TUS/alice/... get the extra
    // names, /tusk does not. This has to come before the policy is moved into the layer on the
    // next line.
    policy.allowRequestHeadersBelow("/tus", "Tus-Resumable, Upload-Length");
    table_.use(MethodSet::all(), "/", corsLayer(std::move(policy)));
    // Reached by OPTIONS requests that the policy does not answer itself, those without an Origin
    // or without a requested method.
    table_.add({Method::Options}, "/*", MatchKind::anyPath, {handleOptions});
    table_.add({Method::Get, Method::Head}, "/health", MatchKind::exact, {handleHealth});
    // The handler captures this to count its runs, so table_ must not be used after the fixture is
    // gone.
    table_.add({Method::Post}, "/upload", MatchKind::exact, {[this](RequestContext&) -> Result {
                 ++uploadRuns_;
                 return ErrorReply{400, "missing field: user"};
               }});
    table_.add({Method::Get}, "/throw", MatchKind::exact,
               {[](RequestContext&) -> Result { throw std::runtime_error("kaboom"); }});
    // Comes last, since it would take any path. No row expects "entry page", so that body in a
    // failure message means that a request ran past its intended route.
    table_.use(MethodSet::all(), "/", [](RequestContext& ctx) -> Result {
      ctx.response.setBody("entry page");
      return {};
    });
  }

  RouteTable table_;
  // Starts at zero for each row, because GoogleTest creates a new fixture object for each.
  int uploadRuns_ = 0;
};

std::optional<std::string> header(const Response& response, std::string_view name) {
  const std::string* value = response.headers.get(name);
  // Copying into an optional keeps a missing header (nullopt) apart from one with an empty value,
  // which a plain string could not do.
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

TEST_P(CorsPolicyTest, AddsTheHeadersOfItsKindOfRequest) {
  const CorsCase& c = GetParam();
  testing::InProcessRequest request;
  request.method = c.method;
  request.target = c.target;
  request.headers = c.headers;
  testing::InProcessExchange exchange(std::move(request));
  const Response& response = exchange.run(table_).response;

  EXPECT_EQ(response.status, c.status);
  EXPECT_EQ(response.body, c.body);
  EXPECT_EQ(header(response, "Vary"), c.expected.vary);
  EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), c.expected.allowOrigin);
  EXPECT_EQ(header(response, "Access-Control-Allow-Methods"), c.expected.allowMethods);
  EXPECT_EQ(header(response, "Access-Control-Allow-Headers"), c.expected.allowHeaders);
  EXPECT_EQ(header(response, "Access-Control-Expose-Headers"), c.expected.exposeHeaders);
  EXPECT_EQ(header(response, "Access-Control-Max-Age"), c.expected.maxAge);
  // Checked for every row, since browsers reject a credentialed response whose allowed origin is
  // "*".
  EXPECT_EQ(header(response, "Access-Control-Allow-Credentials"), std::nullopt);
  // A lookup by name yields one value and would hide a second Vary line, so the entries are
  // counted one by one.
  int varyCount = 0;
  for (const auto& entry : response.headers)
    varyCount += equalsIgnoreCase(entry.name, "Vary");
  EXPECT_LE(varyCount, 1);
  // Preflights never reach a route.
  if (c.expected.allowMethods) {
    // The counter catches a preflight that sets off the upload it merely asks about.
    EXPECT_EQ(uploadRuns_, 0);
  }
}

// Origin together with a non-empty Access-Control-Request-Method makes an OPTIONS request a
// preflight. The requested values do not change the answer: asking for PROPFIND and X-Custom gets
// the same lists.
const Headers kPreflightForUpload{{"Origin", "https://app.example"},
                                  {"Access-Control-Request-Method", "POST"},
                                  {"Access-Control-Request-Headers", "Content-Type"}};

INSTANTIATE_TEST_SUITE_P(
    Requests, CorsPolicyTest,
    ::testing::Values(
        CorsCase{"NoOrigin", "GET", "/health", {}, 200, "ok", kNone},
        CorsCase{"OriginOnGet",
                 "GET",
                 "/health",
                 {{"Origin", "https://a.example"}},
                 200,
                 "ok",
                 kReadable},
        CorsCase{
            "EmptyOriginCountsAsMissing", "GET", "/health", {{"Origin", ""}}, 200, "ok", kNone},
        CorsCase{"NullOriginCountsAsPresent",
                 "GET",
                 "/health",
                 {{"Origin", "null"}},
                 200,
                 "ok",
                 kReadable},
        CorsCase{"ErrorReplyStaysReadable",
                 "POST",
                 "/upload",
                 {{"Origin", "https://a.example"}},
                 400,
                 "missing field: user",
                 kReadable},
        CorsCase{"ExceptionReplyStaysReadable",
                 "GET",
                 "/throw",
                 {{"Origin", "https://a.example"}},
                 500,
                 "kaboom",
                 kReadable},
        CorsCase{"RequestedHeadersCopiedOnGet",
                 "GET",
                 "/health",
                 {{"Origin", "https://a.example"}, {"Access-Control-Request-Headers", "X-A, x-b"}},
                 200,
                 "ok",
                 {std::nullopt, "*", std::nullopt, "X-A, x-b", kExposed}},
        CorsCase{"EmptyRequestedHeadersNotCopied",
                 "GET",
                 "/health",
                 {{"Origin", "https://a.example"}, {"Access-Control-Request-Headers", ""}},
                 200,
                 "ok",
                 kReadable},
        CorsCase{"PreflightForUpload", "OPTIONS", "/upload", kPreflightForUpload, 204, "",
                 kPreflight},
        CorsCase{"PreflightAsksForAnything",
                 "OPTIONS",
                 "/upload",
                 {{"Origin", "https://a.example"},
                  {"Access-Control-Request-Method", "PROPFIND"},
                  {"Access-Control-Request-Headers", "X-Custom"}},
                 204,
                 "",
                 kPreflight},
        CorsCase{"PreflightForUnknownPath",
                 "OPTIONS",
                 "/no/such/route",
                 {{"Origin", "https://a.example"}, {"Access-Control-Request-Method", "GET"}},
                 204,
                 "",
                 kPreflight},
        CorsCase{"HeaderNamesInAnyCase",
                 "OPTIONS",
                 "/upload",
                 {{"oRiGiN", "https://a.example"}, {"ACCESS-CONTROL-REQUEST-METHOD", "POST"}},
                 204,
                 "",
                 kPreflight},
        // The OPTIONS route's status-only reply; the connection drops the body of a 204.
        CorsCase{"PlainOptionsWithOrigin",
                 "OPTIONS",
                 "/anything",
                 {{"Origin", "https://a.example"}},
                 204,
                 "No Content",
                 kVaryOrigin},
        CorsCase{"OptionsWithEmptyRequestMethod",
                 "OPTIONS",
                 "/anything",
                 {{"Origin", "https://a.example"}, {"Access-Control-Request-Method", ""}},
                 204,
                 "No Content",
                 kVaryOrigin},
        CorsCase{"OptionsWithoutOrigin", "OPTIONS", "/anything", {}, 204, "No Content", kNone},
        CorsCase{"RequestMethodWithoutOrigin",
                 "OPTIONS",
                 "/anything",
                 {{"Access-Control-Request-Method", "POST"}},
                 204,
                 "No Content",
                 kNone},
        CorsCase{"SameOriginGet",
                 "GET",
                 "/health",
                 {{"Origin", "http://Files.example:8082"}, {"Host", "files.example:8082"}},
                 200,
                 "ok",
                 kOriginOnly},
        CorsCase{"OriginOnAnotherPort",
                 "GET",
                 "/health",
                 {{"Origin", "http://files.example:3000"}, {"Host", "files.example:8082"}},
                 200,
                 "ok",
                 kReadable},
        CorsCase{"PreflightForResumableCreation",
                 "OPTIONS",
                 "/tus/",
                 {{"Origin", "https://a.example"},
                  {"Access-Control-Request-Method", "POST"},
                  {"Access-Control-Request-Headers", "tus-resumable,upload-length"}},
                 204,
                 "",
                 kResumablePreflight},
        CorsCase{"PreflightForResumableChunk",
                 "OPTIONS",
                 "/TUS/alice/s-1/0123456789abcdef0123456789abcdef",
                 {{"Origin", "https://a.example"}, {"Access-Control-Request-Method", "PATCH"}},
                 204,
                 "",
                 kResumablePreflight},
        CorsCase{"PreflightForPathThatOnlyStartsLikeResumable",
                 "OPTIONS",
                 "/tusk",
                 {{"Origin", "https://a.example"}, {"Access-Control-Request-Method", "POST"}},
                 204,
                 "",
                 kPreflight},
        // Answered before any layer runs, yet still readable by the page that sent it.
        CorsCase{"UnknownMethodNeverReachesThePolicy",
                 "PROPFIND",
                 "/health",
                 {{"Origin", "https://a.example"}},
                 400,
                 "Invalid http method",
                 kOriginOnly}),
    [](const auto& info) { return info.param.name; });

TEST(AddToVary, AppendsOnlyNamesNotYetListed) {
  struct Case {
    std::optional<std::string> before;
    std::string name;
    // An existing list keeps its exact spacing and case; nothing is tidied when the name is
    // already there.
    std::string after;
  };
  // Names are compared whole, without regard to case or surrounding spaces. "origin" and "  Origin
  // " therefore count as listed, whereas "Originals" merely begins with the name, so Origin is
  // appended after it.
  for (const Case& c : {
           Case{std::nullopt, "Origin", "Origin"},
           Case{"Accept-Encoding", "Origin", "Accept-Encoding, Origin"},
           Case{"Origin", "Origin", "Origin"},
           Case{"Accept-Encoding, origin", "Origin", "Accept-Encoding, origin"},
           Case{"X,  Origin ,Y", "Origin", "X,  Origin ,Y"},
           Case{"Originals", "Origin", "Originals, Origin"},
       }) {
    ResponseHeaders headers;
    // Without a previous value the header is left unset, which makes addToVary create it.
    if (c.before) headers.set("Vary", *c.before);
    addToVary(headers, c.name);
    // ASSERT ends the test here, because the next line dereferences the pointer.
    ASSERT_NE(headers.get("Vary"), nullptr);
    EXPECT_EQ(*headers.get("Vary"), c.after) << c.before.value_or("(none)");
  }
}

}  // namespace
}  // namespace quillbox::core
