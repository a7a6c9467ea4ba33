#include "core/metrics/metrics.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/http/dispatch.hpp"
#include "core/metrics/metrics_listener.hpp"
#include "core/metrics/request_metrics.hpp"

namespace quillbox::core {
namespace {

using namespace std::chrono_literals;

bool holdsLine(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos;
}

// Two loops' shards and the background one, each with part of the counts: the exposition shows
// their sums.
class ExpositionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    metrics.nameRoutes({"/health", "/upload"});
    MetricsShard& first = metrics.newShard();
    MetricsShard& second = metrics.newShard();
    first.countRequest({0, Method::Get, 200, 20us, 0, 2});
    second.countRequest({0, Method::Get, 200, 8us, 0, 2});
    second.countRequest({1, Method::Post, 507, 3s, 4096, 40});
    first.countRequest({-1, Method::Put, 299, 1ms, 0, 0});
    first.count(MetricEvent::storeFailedDiskFull);
    metrics.background().count(MetricEvent::keyReloadFailed, 2);
    second.count(MetricEvent::resumableCreated, 3);
    first.count(MetricEvent::resumableFinished);
  }

  Metrics metrics{"."};
};

TEST_F(ExpositionTest, TextFormatSumsTheShards) {
  std::string text = metrics.render(ExpositionFormat::prometheusText);
  for (const char* line : {
           "# TYPE quillbox_http_requests_total counter",
           R"(quillbox_http_requests_total{route="/health",method="GET",status="200"} 2)",
           R"(quillbox_http_requests_total{route="/upload",method="POST",status="507"} 1)",
           // No named route answered, and a status outside the counted ones.
           R"(quillbox_http_requests_total{route="none",method="PUT",status="other"} 1)",
           "# TYPE quillbox_http_request_duration_seconds histogram",
           // 8 µs and 20 µs fall in the first two buckets; 3 s in the one up to 5 s.
           R"(quillbox_http_request_duration_seconds_bucket{route="/health",le="1e-05"} 1)",
           R"(quillbox_http_request_duration_seconds_bucket{route="/health",le="2.5e-05"} 2)",
           R"(quillbox_http_request_duration_seconds_bucket{route="/health",le="+Inf"} 2)",
           R"(quillbox_http_request_duration_seconds_sum{route="/health"} 2.8e-05)",
           R"(quillbox_http_request_duration_seconds_count{route="/health"} 2)",
           R"(quillbox_http_request_duration_seconds_bucket{route="/upload",le="2.5"} 0)",
           R"(quillbox_http_request_duration_seconds_bucket{route="/upload",le="5"} 1)",
           R"(quillbox_http_request_body_bytes_total{route="/upload"} 4096)",
           R"(quillbox_http_response_body_bytes_total{route="/health"} 4)",
           R"(quillbox_attachment_store_failures_total{cause="disk_full"} 1)",
           R"(quillbox_attachment_store_failures_total{cause="permission"} 0)",
           R"(quillbox_access_key_reloads_total{result="failure"} 2)",
           "quillbox_resumable_uploads_in_progress 2",
           "# TYPE process_cpu_seconds_total counter",
       }) {
    EXPECT_TRUE(holdsLine(text, line)) << line << "\nin:\n" << text;
  }
  EXPECT_EQ(text.find("# EOF"), std::string::npos);
  EXPECT_EQ(text.find(R"(route="/upload",method="GET")"), std::string::npos)
      << "only counted combinations are shown";
}

TEST_F(ExpositionTest, OpenMetricsNamesCounterFamiliesWithoutTotalAndEnds) {
  std::string text = metrics.render(ExpositionFormat::openMetrics);
  EXPECT_TRUE(holdsLine(text, "# TYPE quillbox_http_requests counter")) << text;
  EXPECT_TRUE(holdsLine(
      text, R"(quillbox_http_requests_total{route="/health",method="GET",status="200"} 2)"));
  EXPECT_TRUE(holdsLine(text, "# TYPE quillbox_resumable_uploads_in_progress gauge"));
  EXPECT_TRUE(text.ends_with("\n# EOF\n"));
}

TEST(Exposition, ConnectionFiguresComeFromTheServer) {
  Metrics metrics(".");
  metrics.setConnectionFigures([] { return ConnectionFigures{3, 10, 1}; });
  std::string text = metrics.render(ExpositionFormat::prometheusText);
  EXPECT_TRUE(holdsLine(text, "quillbox_connections_open 3"));
  EXPECT_TRUE(holdsLine(text, "quillbox_connections_accepted_total 10"));
  EXPECT_TRUE(holdsLine(text, "quillbox_connections_refused_total 1"));
}

TEST(Exposition, TheFormatFollowsAccept) {
  struct Case {
    std::string_view accept;
    ExpositionFormat format;
  };
  for (const Case& c : {
           Case{"", ExpositionFormat::prometheusText},
           Case{"text/plain;version=0.0.4", ExpositionFormat::prometheusText},
           Case{"*/*", ExpositionFormat::prometheusText},
           Case{"application/openmetrics-text;version=1.0.0,application/openmetrics-text;"
                "version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
                ExpositionFormat::openMetrics},
           Case{"Application/OpenMetrics-Text", ExpositionFormat::openMetrics},
       }) {
    EXPECT_EQ(formatAccepted(c.accept), c.format) << c.accept;
  }
}

TEST(MetricsListenerAddress, HostAndPort) {
  struct Case {
    std::string_view text;
    std::optional<std::pair<std::string, std::string>> parsed;
  };
  using Pair = std::pair<std::string, std::string>;
  for (const Case& c : {
           Case{"127.0.0.1:9464", Pair{"127.0.0.1", "9464"}},
           Case{":9464", Pair{"", "9464"}},
           Case{"[::1]:9464", Pair{"::1", "9464"}},
           Case{"localhost:http", Pair{"localhost", "http"}},
           Case{"9464", std::nullopt},
           Case{"127.0.0.1:", std::nullopt},
           Case{"::1:9464", std::nullopt},
       }) {
    std::optional<ListenAddress> parsed = parseListenAddress(c.text);
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->host, c.parsed->first) << c.text;
      EXPECT_EQ(parsed->port, c.parsed->second) << c.text;
    }
  }
}

TEST(StatusSlots, EveryCountedCodeHasItsOwnAndTheRestShareOne) {
  for (std::size_t i = 0; i < kCountedStatuses.size(); ++i)
    EXPECT_EQ(statusSlot(kCountedStatuses[i]), i);
  for (int other : {0, 99, 299, 600, -1})
    EXPECT_EQ(statusSlot(other), kStatusSlots - 1) << other;
}

// The layer counts by the last named route that ran: a layer that passes a request on leaves
// the label to the route after it.
TEST(RequestCounting, TheRouteThatAnsweredNamesTheRequest) {
  RouteTable table;
  table.use(MethodSet::all(), "/", countRequests);
  table.use({Method::Get}, "/", [](RequestContext& ctx) { return ctx.next(); });
  table.use(
      {Method::Get}, "/",
      [](RequestContext& ctx) -> Result {
        if (ctx.request.path == "/passes") return ctx.next();
        return {};
      },
      "static");
  table.add({Method::Get, Method::Post}, "/Files/", MatchKind::exact,
            {[](RequestContext&) -> Result {
              return ErrorReply{413, "too large"};
            }});
  table.use(
      MethodSet::all(), "/", [](RequestContext& ctx) -> Result { return ctx.next(); },
      "entry_page");
  ASSERT_EQ(table.routeNames(), (std::vector<std::string>{"static", "/files", "entry_page"}));

  Metrics metrics(".");
  metrics.nameRoutes(table.routeNames());
  MetricsShard& shard = metrics.newShard();
  struct Case {
    std::string_view method;
    std::string_view path;
    std::size_t route;
    int status;
  };
  for (const Case& c : {Case{"GET", "/app.js", 0, 200}, Case{"POST", "/files", 1, 413},
                        Case{"POST", "/elsewhere", 2, 404}}) {
    RequestContext ctx;
    ctx.metrics = &shard;
    ctx.request.method = c.method;
    ctx.request.path = c.path;
    dispatch(table, ctx);
    EXPECT_EQ(ctx.response.status, c.status) << c.path;
    std::size_t method = static_cast<std::size_t>(*parseMethod(c.method));
    EXPECT_EQ(shard.requests(c.route, method, statusSlot(c.status)), 1u) << c.path;
  }
}

}  // namespace
}  // namespace quillbox::core
