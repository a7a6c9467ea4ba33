#include "core/http/server.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/layers/health.hpp"
#include "support/raw_http.hpp"

namespace quillbox::core {
namespace {

using testing::RawConnection;

// A server on an ephemeral port in this process, stopped when the test ends.
class InProcessServer {
 public:
  InProcessServer(const RouteTable& table, std::size_t maxConnections)
      : server_(table, 2, maxConnections) {
    auto failure = server_.listen("0");
    EXPECT_FALSE(failure.has_value()) << *failure;
    thread_ = std::thread([this] { (void)server_.serve(); });
  }
  ~InProcessServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return server_.boundPort(); }

 private:
  Server server_;
  std::thread thread_;
};

RouteTable healthTable() {
  RouteTable table;
  table.add({Method::Get}, "/health", MatchKind::exact, {handleHealth});
  return table;
}

TEST(Server, ConnectionsBeyondTheLimitGetABare503) {
  RouteTable table = healthTable();
  InProcessServer server(table, 2);
  RawConnection first(server.port());
  RawConnection second(server.port());
  for (RawConnection* c : {&first, &second}) {
    c->send("GET /health HTTP/1.1\r\n\r\n");
    EXPECT_EQ(c->readResponse().body, "ok");
  }
  {
    RawConnection third(server.port());
    testing::HttpResponse refused = third.readResponse();
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.reason, "Service Unavailable");
    EXPECT_EQ(refused.header("Connection"), "close");
    EXPECT_EQ(refused.header("Content-Type"), "text/plain");
    EXPECT_TRUE(refused.header("Date").has_value());
    EXPECT_FALSE(refused.body.empty());
    EXPECT_TRUE(third.peerClosed());
  }
  // A connection that ends frees its place.
  first.send("GET /health HTTP/1.1\r\nConnection: close\r\n\r\n");
  first.readResponse();
  ASSERT_TRUE(first.peerClosed());
  testing::HttpResponse later;
  for (int attempt = 0; attempt < 100; ++attempt) {
    RawConnection again(server.port());
    again.send("GET /health HTTP/1.1\r\n\r\n");
    later = again.readResponse();
    if (later.status == 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(later.status, 200);
}

TEST(Server, PeriodicTasksRun) {
  RouteTable table = healthTable();
  std::atomic<int> runs{0};
  {
    Server server(table, 1);
    ASSERT_FALSE(server.listen("0").has_value());
    server.every(std::chrono::milliseconds(10), [&runs] { ++runs; });
    std::thread serving([&server] { (void)server.serve(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.stop();
    serving.join();
  }
  EXPECT_GE(runs.load(), 3);
}

}  // namespace
}  // namespace quillbox::core
