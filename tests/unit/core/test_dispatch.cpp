#include "core/http/dispatch.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/layers/health.hpp"
#include "core/layers/options_route.hpp"
#include "core/layers/recover_exceptions.hpp"
#include "support/in_process.hpp"

namespace quillbox::core {
namespace {

using testing::InProcessExchange;
using testing::InProcessRequest;

// A table shaped like the program's: recovery first, a layer that marks the reply, test
// routes, and a catch-all at the end.
RouteTable testTable(std::vector<std::string>* trace = nullptr) {
  RouteTable table;
  table.use(MethodSet::all(), "/", recoverExceptions);
  table.use(MethodSet::all(), "/", [trace](RequestContext& ctx) -> Result {
    if (trace) trace->push_back("layer");
    ctx.response.headers.set("X-Layer", "1");
    return ctx.next();
  });
  table.add({Method::Options}, "/*", MatchKind::anyPath, {handleOptions});
  table.add({Method::Get, Method::Head}, "/health", MatchKind::exact, {handleHealth});
  table.add({Method::Get}, "/fail", MatchKind::exact, {[](RequestContext&) -> Result {
              return ErrorReply{400, "missing field: id"};
            }});
  table.add({Method::Get}, "/plain", MatchKind::exact,
            {[](RequestContext&) -> Result { return plainFailure("disk on fire"); }});
  table.add({Method::Get}, "/throw-text", MatchKind::exact,
            {[](RequestContext&) -> Result { throw std::string("thrown text"); }});
  table.add({Method::Get}, "/throw-number", MatchKind::exact,
            {[](RequestContext&) -> Result { throw 42; }});
  table.add({Method::Get}, "/throw-reply", MatchKind::exact, {[](RequestContext&) -> Result {
              throw ErrorReply{418, "short and stout"};
            }});
  table.add({Method::Get}, "/throw-error", MatchKind::exact,
            {[](RequestContext&) -> Result { throw std::runtime_error("broken"); }});
  table.add({Method::Get}, "/chain", MatchKind::exact,
            {[trace](RequestContext& ctx) -> Result {
               if (trace) trace->push_back("first");
               return ctx.next();
             },
             [trace](RequestContext& ctx) -> Result {
               if (trace) trace->push_back("second");
               ctx.response.setBody("chained");
               return {};
             }});
  table.use(MethodSet::all(), "/", [trace](RequestContext& ctx) -> Result {
    if (trace) trace->push_back("fallback");
    ctx.response.setBody("fallback");
    return {};
  });
  return table;
}

struct DispatchCase {
  const char* name;
  const char* method;
  const char* target;
  int status;
  const char* body;
  bool layerRan;
};

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, EndsAsExpected) {
  const DispatchCase& c = GetParam();
  RouteTable table = testTable();
  InProcessExchange exchange(InProcessRequest{c.method, c.target, {}, "", "127.0.0.1"});
  RequestContext& ctx = exchange.run(table);
  EXPECT_EQ(ctx.response.status, c.status);
  EXPECT_EQ(ctx.response.body, c.body);
  EXPECT_EQ(ctx.response.headers.get("X-Layer") != nullptr, c.layerRan);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Dispatch,
    ::testing::Values(
        DispatchCase{"health", "GET", "/health", 200, "ok", true},
        DispatchCase{"health_upper", "GET", "/Health", 200, "ok", true},
        DispatchCase{"health_slash", "GET", "/health/", 200, "ok", true},
        DispatchCase{"health_slashes", "GET", "/HEALTH//", 200, "ok", true},
        DispatchCase{"health_query", "GET", "/health?probe=1", 200, "ok", true},
        DispatchCase{"health_encoded_is_not_health", "GET", "/%68ealth", 200, "fallback", true},
        DispatchCase{"post_health_falls_through", "POST", "/health", 200, "fallback", true},
        DispatchCase{"options_any_path", "OPTIONS", "/anything", 204, "No Content", true},
        DispatchCase{"unknown_method", "FOO", "/health", 400, "Invalid http method", false},
        DispatchCase{"lower_case_method", "get", "/health", 400, "Invalid http method", false},
        DispatchCase{"error_reply", "GET", "/fail", 400, "missing field: id", true},
        DispatchCase{"plain_failure", "GET", "/plain", 500, "disk on fire", true},
        DispatchCase{"thrown_text", "GET", "/throw-text", 500, "thrown text", true},
        DispatchCase{"thrown_number", "GET", "/throw-number", 500, "42", true},
        DispatchCase{"thrown_error_reply", "GET", "/throw-reply", 418, "short and stout", true},
        DispatchCase{"thrown_exception", "GET", "/throw-error", 500, "broken", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DispatchFlow, NextRunsTheEntrysHandlersThenLaterEntries) {
  std::vector<std::string> trace;
  RouteTable table = testTable(&trace);
  InProcessExchange exchange(InProcessRequest{"GET", "/chain", {}, "", "127.0.0.1"});
  EXPECT_EQ(exchange.run(table).response.body, "chained");
  EXPECT_EQ(trace, (std::vector<std::string>{"layer", "first", "second"}));
}

TEST(DispatchFlow, AMultipartBodyThatDoesNotParseIsRefusedBeforeAnyLayer) {
  std::vector<std::string> trace;
  RouteTable table = testTable(&trace);
  InProcessExchange exchange(InProcessRequest{
      "POST", "/chain", {{"Content-Type", "multipart/form-data; boundary=b"}}, "no parts here"});
  RequestContext& ctx = exchange.run(table);
  EXPECT_EQ(ctx.response.status, 400);
  EXPECT_TRUE(ctx.response.body.starts_with("cannot read multipart/form-data body: "))
      << ctx.response.body;
  EXPECT_TRUE(trace.empty());
}

TEST(DispatchFlow, ErrorReplyReplacesContentTypeAndKeepsOtherHeaders) {
  RequestContext ctx;
  ctx.response.headers.set("Access-Control-Allow-Origin", "*");
  ctx.response.headers.set("Content-Type", "application/json");
  ctx.response.setBody("{\"partial\":true}");
  writeErrorReply(ctx, ErrorReply{400, "missing field: id"});
  EXPECT_EQ(ctx.response.status, 400);
  EXPECT_EQ(*ctx.response.headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(*ctx.response.headers.get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(ctx.response.body, "missing field: id");
}

TEST(DispatchFlow, StatusOnlyKeepsAnExistingBody) {
  RequestContext ctx;
  writeStatusOnly(ctx, 404);
  EXPECT_EQ(ctx.response.body, "Not Found");
  ctx.response.setBody("custom");
  writeStatusOnly(ctx, 410);
  EXPECT_EQ(ctx.response.status, 410);
  EXPECT_EQ(ctx.response.body, "custom");
}

}  // namespace
}  // namespace quillbox::core
