// The process as a whole: the port setting, the start-up and fatal lines, IPv4 only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "support/raw_http.hpp"
#include "support/reserved_port.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::testing {
namespace {

const std::regex kLogPrefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    result.push_back(text.substr(start, end - start));
  }
  return result;
}

TEST(Startup, WritesTheStartupLineWithTheListenAddress) {
  TempDir dir;
  ServerProcess server(dir.path());
  std::vector<std::string> err = lines(server.stderrText());
  ASSERT_EQ(err.size(), 1u);
  EXPECT_TRUE(std::regex_search(err[0], kLogPrefix)) << err[0];
  EXPECT_TRUE(err[0].ends_with(":" + std::to_string(server.port()))) << err[0];
  EXPECT_EQ(exchange(server.port(), "GET /health HTTP/1.1\r\n\r\n").body, "ok");
}

TEST(Startup, PortZeroIsShownAsRequested) {
  TempDir dir;
  ServerProcess server(dir.path(), ServerOptions{{}, std::string("0"), false});
  // The line is written before listening; a slow start may take a moment to show it.
  for (int i = 0; i < 250 && server.stderrText().empty(); ++i)
    usleep(20000);
  ASSERT_FALSE(server.waitForExit(std::chrono::milliseconds(300)).has_value());
  std::vector<std::string> err = lines(server.stderrText());
  ASSERT_EQ(err.size(), 1u);
  EXPECT_TRUE(err[0].ends_with(":0")) << err[0];
}

TEST(Startup, UnsetOrEmptyPortMeans8082) {
  if (!portIsFree(8082)) GTEST_SKIP() << "port 8082 is taken on this machine";
  for (bool empty : {false, true}) {
    TempDir dir;
    ServerOptions options;
    options.rawPort = std::string("");
    if (!empty) options.env.push_back({"PORT", std::nullopt});
    ServerProcess server(dir.path(), options);
    bool listening = false;
    for (int i = 0; i < 200 && !listening; ++i) {
      try {
        listening = exchange(8082, "GET /health HTTP/1.1\r\n\r\n").body == "ok";
      } catch (...) {
        usleep(20000);
      }
    }
    EXPECT_TRUE(listening) << (empty ? "empty" : "unset");
    EXPECT_TRUE(server.stderrText().find(":8082\n") != std::string::npos) << server.stderrText();
    server.kill();
  }
}

TEST(Startup, PortInUseIsFatal) {
  TempDir dir;
  ServerProcess first(dir.path());
  ServerProcess second(dir.path(), ServerOptions{{}, std::to_string(first.port()), false});
  std::optional<int> status = second.waitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  std::vector<std::string> err = lines(second.stderrText());
  ASSERT_EQ(err.size(), 2u) << second.stderrText();
  EXPECT_TRUE(err[0].ends_with(":" + std::to_string(first.port())));
  EXPECT_TRUE(std::regex_search(err[1], kLogPrefix));
  EXPECT_NE(err[1].find("server failed: failed to listen: "), std::string::npos) << err[1];
  // The first server is unharmed.
  EXPECT_EQ(exchange(first.port(), "GET /health HTTP/1.1\r\n\r\n").body, "ok");
}

TEST(Startup, UnusablePortIsFatal) {
  TempDir dir;
  ServerProcess server(dir.path(), ServerOptions{{}, std::string("not-a-port"), false});
  EXPECT_EQ(server.waitForExit(), std::optional<int>(1));
  EXPECT_NE(server.stderrText().find("server failed: failed to listen: "), std::string::npos);
}

TEST(Startup, ListensOnIpv4Only) {
  TempDir dir;
  ServerProcess server(dir.path());
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) GTEST_SKIP() << "no IPv6 on this machine";
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(static_cast<uint16_t>(server.port()));
  addr.sin6_addr = in6addr_loopback;
  int result = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int error = errno;
  ::close(fd);
  EXPECT_NE(result, 0);
  EXPECT_TRUE(error == ECONNREFUSED || error == EADDRNOTAVAIL || error == ENETUNREACH) << error;
}

}  // namespace
}  // namespace quillbox::testing
