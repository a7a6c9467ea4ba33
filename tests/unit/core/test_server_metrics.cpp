#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/http/server.hpp"
#include "core/layers/health.hpp"
#include "core/metrics/metrics.hpp"
#include "core/metrics/metrics_listener.hpp"
#include "core/metrics/request_metrics.hpp"
#include "support/raw_http.hpp"

namespace quillbox::core {
namespace {

using testing::RawConnection;

bool holdsLine(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos;
}

// A server with a limit of two connections, counting into metrics that a listener of their own
// serves, both on ephemeral ports in this process.
class CountedServer : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.use(MethodSet::all(), "/", countRequests);
    table_.add({Method::Get}, "/health", MatchKind::exact, {handleHealth});
    metrics_.nameRoutes(table_.routeNames());
    server_.countInto(metrics_);
    ASSERT_FALSE(server_.listen("0").has_value());
    ASSERT_FALSE(listener_.listen("127.0.0.1:0").has_value());
    listener_.start();
    thread_ = std::thread([this] { (void)server_.serve(); });
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }

  testing::HttpResponse scrape(const std::string& head) {
    RawConnection connection(listener_.boundPort());
    connection.send(head);
    return connection.readResponse();
  }

  RouteTable table_;
  Metrics metrics_{"."};
  Server server_{table_, 2, 2};
  MetricsListener listener_{metrics_};
  std::thread thread_;
};

TEST_F(CountedServer, CountsRequestsAndConnectionsAndServesThem) {
  RawConnection first(server_.boundPort());
  RawConnection second(server_.boundPort());
  for (RawConnection* c : {&first, &second}) {
    c->send("GET /health HTTP/1.1\r\n\r\nGET /nothing HTTP/1.1\r\n\r\n");
    EXPECT_EQ(c->readResponse().status, 200);
    EXPECT_EQ(c->readResponse().status, 404);
  }
  {
    RawConnection third(server_.boundPort());
    EXPECT_EQ(third.readResponse().status, 503);
  }

  testing::HttpResponse reply = scrape("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  for (const char* line : {
           R"(quillbox_http_requests_total{route="/health",method="GET",status="200"} 2)",
           R"(quillbox_http_requests_total{route="none",method="GET",status="404"} 2)",
           "quillbox_connections_open 2",
           "quillbox_connections_accepted_total 2",
           "quillbox_connections_refused_total 1",
       }) {
    EXPECT_TRUE(holdsLine(reply.body, line)) << line << "\nin:\n" << reply.body;
  }
}

TEST_F(CountedServer, TheListenerAnswersOnlyItsPath) {
  struct Case {
    std::string head;
    int status;
  };
  for (const Case& c : {
           Case{"GET /metrics?x=1 HTTP/1.1\r\n\r\n", 200},
           Case{"GET /health HTTP/1.1\r\n\r\n", 404},
           Case{"GET / HTTP/1.1\r\n\r\n", 404},
           Case{"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405},
       }) {
    EXPECT_EQ(scrape(c.head).status, c.status) << c.head;
  }
  testing::HttpResponse open = scrape(
      "GET /metrics HTTP/1.1\r\nAccept: application/openmetrics-text; version=1.0.0\r\n\r\n");
  EXPECT_EQ(open.header("Content-Type"),
            "application/openmetrics-text; version=1.0.0; charset=utf-8");
  EXPECT_TRUE(open.body.ends_with("# EOF\n"));
}

}  // namespace
}  // namespace quillbox::core
