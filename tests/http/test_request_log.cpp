// The request log as the process writes it to standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_http.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::testing {
namespace {

// The seven fields of one line.
struct LogLine {
  // Each field keeps its text exactly as cut, padding included, and parseLine fills them in this
  // order.
  std::string time, status, latency, ip, method, path, error;
};

// Only text ended by a newline counts as a line, so a tail that is still being written is dropped:
// "a\n\nb" gives "a" and "", but not "b".
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a terminal adds one
    result.push_back(line);
  }
  return result;
}

// Cuts at the first six separators and takes the rest whole, so an error text that itself holds "
// | " stays in one piece. Fewer than six separators give nullopt, which loggedPaths skips and the
// plain-output test treats as a failure.
std::optional<LogLine> parseLine(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (int i = 0; i < 6; ++i) {
    std::size_t separator = line.find(" | ", start);
    if (separator == std::string::npos) return std::nullopt;
    fields.push_back(line.substr(start, separator - start));
    start = separator + 3;
  }
  fields.push_back(line.substr(start));
  return LogLine{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]};
}

// Counts UTF-8 characters by leaving out continuation bytes, whose top bits are 10. The micro sign
// with an "s" is the three bytes C2 B5 73 and counts as 2, where size() would say 3.
std::size_t characters(const std::string& text) {
  std::size_t count = 0;
  for (char c : text)
    count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// The environment of a normal interactive shell, so that only the case's settings differ.
ServerOptions withEnvironment(std::vector<std::pair<std::string, std::optional<std::string>>> env,
                              bool terminal) {
  ServerOptions options;
  options.env = {{"TERM", "xterm-256color"}, {"NO_COLOR", std::nullopt}};
  // The case's entries go after the defaults, so a case that sets TERM leaves two entries for it
  // and counts on the later one taking effect.
  options.env.insert(options.env.end(), env.begin(), env.end());
  options.stdoutOnTerminal = terminal;
  return options;
}

// The head comes without its last line break, which is added here with the Host line. A caller can
// therefore append header lines of its own, but no body.
HttpResponse send(const ServerProcess& server, const std::string& head) {
  return exchange(server.port(), head + "\r\nHost: test\r\n\r\n");
}

TEST(RequestLogOutput, RedirectedOutputHoldsPlainLinesForPipelineRequestsOnly) {
  TempDir dir;
  ServerProcess server(dir.path(), withEnvironment({}, false));

  // Refused before the pipeline, so it leaves no line.
  EXPECT_EQ(send(server, "PROPFIND /health HTTP/1.1").status, 400);
  // The order of the requests from here on is the order in which parsed is indexed below.
  EXPECT_EQ(send(server, "GET /health HTTP/1.1").status, 200);
  EXPECT_EQ(send(server, "GET /a%20b?x=1 HTTP/1.1").status / 100, 4);
  HttpResponse failed = send(server, "POST /upload HTTP/1.1\r\nContent-Length: 0");
  EXPECT_GE(failed.status, 400);
  // A CORS preflight goes through the pipeline too, so it leaves the fourth line.
  EXPECT_EQ(send(server,
                 "OPTIONS /upload HTTP/1.1\r\nOrigin: https://a.example\r\n"
                 "Access-Control-Request-Method: POST")
                .status,
            204);

  // Fatal, like the size check below, because the code indexes parsed[0] to parsed[3]. The wait
  // alone would not notice a fifth line, such as one for the refused PROPFIND; the exact size
  // does.
  ASSERT_TRUE(server.waitForStdoutLines(4));
  std::string out = server.stdoutText();
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.find('\r'), std::string::npos);
  std::vector<std::string> lines = splitLines(out);
  ASSERT_EQ(lines.size(), 4u) << out;

  std::vector<LogLine> parsed;
  for (const std::string& line : lines) {
    auto fields = parseLine(line);
    ASSERT_TRUE(fields) << line;
    EXPECT_TRUE(std::regex_match(fields->time, std::regex(R"(\d\d:\d\d:\d\d)"))) << line;
    // The width is counted in characters because the micro sign takes two bytes: such a latency
    // has 14 bytes but still fills 13 columns.
    EXPECT_EQ(characters(fields->latency), 13u) << line;
    // Blanks may only stand in front, so the value is right-aligned. The middle part lets longer
    // times such as "1h2m3s" through, and the raw string hands \xC2\xB5 to the regex as the two
    // bytes of the micro sign.
    EXPECT_TRUE(
        std::regex_search(fields->latency, std::regex(R"(^ *[0-9][0-9.hm]*(ns|\xC2\xB5s|ms|s)$)")))
        << line;
    EXPECT_EQ(fields->ip, "127.0.0.1") << line;
    parsed.push_back(*fields);
  }
  EXPECT_EQ(parsed[0].status, "200");
  EXPECT_EQ(parsed[0].method, "GET");
  EXPECT_EQ(parsed[0].path, "/health");
  EXPECT_EQ(parsed[0].error, "-");

  // The path is logged as it was sent, still percent-encoded, and without the query "?x=1".
  EXPECT_EQ(parsed[1].path, "/a%20b");

  EXPECT_EQ(parsed[2].status, std::to_string(failed.status));
  EXPECT_EQ(parsed[2].method, "POST");
  // The error field repeats the body that the client received.
  EXPECT_EQ(parsed[2].error, failed.body);

  EXPECT_EQ(parsed[3].status, "204");
  EXPECT_EQ(parsed[3].method, "OPTIONS");
  EXPECT_EQ(parsed[3].path, "/upload");
  EXPECT_EQ(parsed[3].error, "-");
}

// The paths of the lines on standard output, in the order they were written.
std::vector<std::string> loggedPaths(const ServerProcess& server) {
  std::vector<std::string> paths;
  for (const std::string& line : splitLines(server.stdoutText())) {
    if (auto fields = parseLine(line)) paths.push_back(fields->path);
  }
  return paths;
}

// Looks at the output once and does not wait, because a line that turns up later than the reply is
// the very thing the callers want to catch.
bool logged(const ServerProcess& server, const std::string& path) {
  std::vector<std::string> paths = loggedPaths(server);
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// Several connections on each event loop, each request in flight at the same time as the
// others, so that lines share writes: every line is on standard output by the time its client
// has the reply, and each connection's lines are in the order of its requests.
TEST(RequestLogOutput, EachLineIsOutBeforeItsReplyAndInOrderPerConnection) {
  TempDir dir;
  ServerProcess server(dir.path(), withEnvironment({}, false));
  constexpr int kThreads = 4;
  constexpr int kConnectionsPerThread = 8;
  constexpr int kRounds = 10;
  // Each thread appends only to its own list, so no lock is needed; the lists are read after the
  // join.
  std::vector<std::string> failures[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::unique_ptr<RawConnection>> connections;
      for (int c = 0; c < kConnectionsPerThread; ++c)
        connections.push_back(std::make_unique<RawConnection>(server.port()));
      // Thread, connection and round make each path unique, so finding "/line-2-5-9" proves that
      // this one request was logged.
      auto path = [t](int c, int round) {
        return "/line-" + std::to_string(t) + "-" + std::to_string(c) + "-" + std::to_string(round);
      };
      for (int round = 0; round < kRounds; ++round) {
        // All eight requests go out before the first reply is read; reading after each send would
        // leave one request in flight per thread.
        for (int c = 0; c < kConnectionsPerThread; ++c)
          connections[c]->send("GET " + path(c, round) + " HTTP/1.1\r\nHost: test\r\n\r\n");
        for (int c = 0; c < kConnectionsPerThread; ++c) {
          HttpResponse reply = connections[c]->readResponse();
          if (reply.status == 0) failures[t].push_back("no reply for " + path(c, round));
          if (!logged(server, path(c, round)))
            failures[t].push_back("reply before line: " + path(c, round));
        }
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // list.
  for (const auto& list : failures)
    EXPECT_TRUE(list.empty()) << list.front();

  std::vector<std::string> paths = loggedPaths(server);
  // 4 threads with 8 connections and 10 rounds make 320 lines, so a line written twice shows as
  // well as a lost one.
  EXPECT_EQ(paths.size(), std::size_t{kThreads * kConnectionsPerThread * kRounds});
  for (int t = 0; t < kThreads; ++t) {
    for (int c = 0; c < kConnectionsPerThread; ++c) {
      // The closing dash would keep connection 1 apart from connection 10 if the counts grew.
      std::string prefix = "/line-" + std::to_string(t) + "-" + std::to_string(c) + "-";
      std::vector<std::string> mine;
      for (const std::string& p : paths)
        if (p.rfind(prefix, 0) == 0) mine.push_back(p.substr(prefix.size()));
      std::vector<std::string> expected;
      for (int round = 0; round < kRounds; ++round)
        expected.push_back(std::to_string(round));
      // Compares the whole sequence "0" to "9", so a swapped, missing or repeated round fails.
      EXPECT_EQ(mine, expected) << prefix;
    }
  }
}

// Pipelined requests are answered in one write; their lines, including one of a request that
// waits on the disk in between, are out first and in request order.
TEST(RequestLogOutput, PipelinedRequestsLogInOrderBeforeTheirReplies) {
  TempDir dir;
  ServerProcess server(dir.path(), withEnvironment({}, false));
  std::vector<std::string> paths;
  std::string requests;
  for (int i = 0; i < 16; ++i) {
    std::string path = i == 7 ? "/loadattachments" : "/pipelined-" + std::to_string(i);
    paths.push_back(path);
    std::string method = i == 7 ? "POST" : "GET";
    // The explicit zero length tells the server where each request ends and the next one begins,
    // for the POST in the middle too.
    requests += method + " " + path + " HTTP/1.1\r\nHost: test\r\nContent-Length: 0\r\n\r\n";
  }
  RawConnection connection(server.port());
  connection.send(requests);
  for (const std::string& path : paths) {
    HttpResponse reply = connection.readResponse();
    ASSERT_NE(reply.status, 0) << path;
    EXPECT_TRUE(logged(server, path)) << "reply before line: " << path;
  }
  EXPECT_EQ(loggedPaths(server), paths);
}

struct ColourCase {
  std::string name;
  // Added to the defaults of withEnvironment; nullopt stands for a variable that is not set.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  bool colour;
};

// Keeps test names readable.
void PrintTo(const ColourCase& c, std::ostream* os) {
  *os << c.name;
}

class RequestLogColour : public ::testing::TestWithParam<ColourCase> {};

// Standard output is a terminal in every case here, so the environment alone makes the difference.
TEST_P(RequestLogColour, TerminalAndEnvironmentDecide) {
  TempDir dir;
  ServerProcess server(dir.path(), withEnvironment(GetParam().env, true));
  EXPECT_EQ(send(server, "GET /health HTTP/1.1").status, 200);
  // A failed request is needed as well, since only its line has an error text that can be
  // coloured.
  EXPECT_GE(send(server, "POST /upload HTTP/1.1\r\nContent-Length: 0").status, 400);
  ASSERT_TRUE(server.waitForStdoutLines(2));
  std::string out = server.stdoutText();
  if (GetParam().colour) {
    // The escapes enclose just the field and leave the separators plain. 92 is bright green, 96
    // bright cyan and 91 bright red; the path and the "-" for no error carry no colour.
    EXPECT_NE(out.find(" | \x1b[92m200\x1b[0m | "), std::string::npos) << out;
    EXPECT_NE(out.find(" | \x1b[96mGET\x1b[0m | /health | -"), std::string::npos) << out;
    EXPECT_NE(out.find(" | \x1b[92mPOST\x1b[0m | /upload | \x1b[91m"), std::string::npos) << out;
  } else {
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_NE(out.find(" | 200 | "), std::string::npos) << out;
  }
}

// The value of NO_COLOR matters, not just its presence: "1" turns colour off and "true" does not.
// TERM turns it off when it is "dumb", but not when it is unset. The names become part of the test
// names, where gtest takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Environments, RequestLogColour,
                         ::testing::Values(ColourCase{"Terminal", {}, true},
                                           ColourCase{"NoColorOne", {{"NO_COLOR", "1"}}, false},
                                           ColourCase{"NoColorTrue", {{"NO_COLOR", "true"}}, true},
                                           ColourCase{"TermDumb", {{"TERM", "dumb"}}, false},
                                           ColourCase{"TermUnset", {{"TERM", std::nullopt}}, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillbox::testing
