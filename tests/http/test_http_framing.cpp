// What a peer observes of the server on the wire: framing, limits, persistence, refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "support/process_stats.hpp"
#include "support/raw_http.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::testing {
namespace {

// The body limit the service documents, written out rather than read from its code.
constexpr std::size_t kBodyLimit = 4'194'304;

// One server process serves every test of a suite, so a test has to leave it running and able to
// answer. Tests keep apart by opening connections of their own rather than by restarting the
// server.
class HttpFraming : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory comes first because the server is started on its path.
    dir_ = new TempDir();
    server_ = new ServerProcess(dir_->path());
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the server goes before the directory it was given.
    delete server_;
    delete dir_;
  }
  int port() const { return server_->port(); }

  // The server still answers on a new connection (nothing a test sent brought it down).
  void expectServing() const {
    EXPECT_EQ(exchange(port(), "GET /health HTTP/1.1\r\n\r\n").body, "ok");
  }

  // Static because googletest runs the suite hooks without a fixture object. MalformedRequest
  // inherits these pointers and the hooks too; suites run one after another, so its set-up assigns
  // a fresh pair after the other suite's tear-down has deleted its own.
  static TempDir* dir_;
  static ServerProcess* server_;
};

TempDir* HttpFraming::dir_ = nullptr;
ServerProcess* HttpFraming::server_ = nullptr;

TEST_F(HttpFraming, HealthCarriesTheFixedHeaders) {
  HttpResponse r = exchange(port(), "GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.reason, "OK");
  EXPECT_EQ(r.body, "ok");
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.header("Content-Length"), "2");
  EXPECT_FALSE(r.header("Server").has_value());
  // Persistence is the default in HTTP/1.1, so a reply on a kept connection says nothing about it.
  EXPECT_FALSE(r.header("Connection").has_value());
  // An ASSERT, unlike the checks above, because the lines below dereference the optional.
  ASSERT_TRUE(r.header("Date").has_value());
  EXPECT_TRUE(std::regex_match(*r.header("Date"),
                               std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{2} )"
                                          R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
                                          R"(\d{4} \d{2}:\d{2}:\d{2} GMT)")))
      << *r.header("Date");
}

TEST_F(HttpFraming, HeadHasTheHeadersOfGetAndNoBody) {
  RawConnection c(port());
  c.send("HEAD /health HTTP/1.1\r\n\r\nGET /health HTTP/1.1\r\n\r\n");
  // The reply announces Content-Length 2 but sends no such bytes. Without the flag the reader
  // would take the first two bytes of the next reply as this one's body.
  HttpResponse head = c.readResponse(/*noBody=*/true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "2");
  EXPECT_EQ(head.header("Content-Type"), "text/plain; charset=utf-8");
  // Had the HEAD reply carried a body, it would be read as the next status line.
  HttpResponse get = c.readResponse();
  EXPECT_EQ(get.body, "ok");
}

TEST_F(HttpFraming, OptionsWithoutOriginIsABare204) {
  RawConnection c(port());
  // The second request is sent along to prove the end of the first reply: a 204 carries no length,
  // so any stray body byte would spoil the parsing of the reply that follows.
  c.send("OPTIONS /anything HTTP/1.1\r\n\r\nGET /health HTTP/1.1\r\n\r\n");
  HttpResponse r = c.readResponse();
  EXPECT_EQ(r.status, 204);
  EXPECT_FALSE(r.header("Content-Length").has_value());
  EXPECT_FALSE(r.header("Content-Type").has_value());
  EXPECT_TRUE(r.header("Date").has_value());
  EXPECT_EQ(c.readResponse().body, "ok");
}

TEST_F(HttpFraming, UnknownMethodsAreRefusedOnAKeptConnection) {
  // The lowercase "get" is here because method names are case-sensitive. It is refused like a
  // made-up one, and so is PROPFIND, a real method that this server does not take.
  for (const char* method : {"FOO", "get", "PROPFIND"}) {
    RawConnection c(port());
    c.send(std::string(method) + " /health HTTP/1.1\r\n\r\nGET /health HTTP/1.1\r\n\r\n");
    HttpResponse r = c.readResponse();
    EXPECT_EQ(r.status, 400) << method;
    EXPECT_EQ(r.body, "Invalid http method") << method;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    // The head itself was well formed, so the server knows where the next request starts and keeps
    // the connection, unlike the 400 of a malformed head.
    EXPECT_FALSE(r.header("Connection").has_value());
    EXPECT_EQ(c.readResponse().body, "ok") << method;
  }
}

TEST_F(HttpFraming, PipelinedRequestsAreAnsweredInOrder) {
  RawConnection c(port());
  std::string batch;
  for (int i = 0; i < 16; ++i) {
    // Even places get a good request and odd ones a refused one, so the statuses must run 200,
    // 400, 200, 400. A reply out of turn by one place shows up as the wrong status.
    batch += i % 2 ? "FOO / HTTP/1.1\r\n\r\n" : "GET /health HTTP/1.1\r\n\r\n";
  }
  c.send(batch);
  for (int i = 0; i < 16; ++i) {
    HttpResponse r = c.readResponse();
    EXPECT_EQ(r.status, i % 2 ? 400 : 200) << i;
  }
}

TEST_F(HttpFraming, ARequestSentByteByByteIsRead) {
  RawConnection c(port());
  std::string request =
      "POST /health HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloGET /health HTTP/1.1\r\n\r\n";
  // The body's last byte is followed directly by the next request's "G", so the server must stop
  // at exactly five body bytes. TCP may still join neighbouring bytes; the next test uses pauses
  // to hold pieces apart.
  for (char byte : request)
    c.send(std::string(1, byte));
  // POST is not a method of /health, so the entry-page fallback answers it: there is no site.
  HttpResponse first = c.readResponse();
  EXPECT_EQ(first.status, 404);
  EXPECT_EQ(first.body, "sendfile: file ./static/index.html not found");
  EXPECT_EQ(c.readResponse().body, "ok");
}

TEST_F(HttpFraming, AHeadArrivingInPiecesIsReadWhole) {
  // Pieces that end right after the request line, inside a field, and between fields; the
  // pauses make the server read each piece on its own.
  RawConnection c(port());
  // The pieces add up to 3060 bytes, the fill making up 3000 of them, which stays under the
  // 4096-byte head limit tested below.
  for (const std::string& piece :
       std::vector<std::string>{"GET /health HTTP/1.1\r\n", "Origin: http://a", ".example\r\n",
                                "X-Fill: ", std::string(3000, 'f'), "\r\n", "\r\n"}) {
    c.send(piece);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  HttpResponse r = c.readResponse();
  EXPECT_EQ(r.body, "ok");
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
  // The same connection goes on with the next request.
  c.send("GET /health HTTP/1.1\r\nX-A: one\r\n two\r\n\r\n");
  EXPECT_EQ(c.readResponse().body, "ok");
}

TEST_F(HttpFraming, Http10ClosesUnlessAskedToKeepAlive) {
  {
    RawConnection c(port());
    c.send("GET /health HTTP/1.0\r\n\r\n");
    HttpResponse r = c.readResponse();
    // The reply states the server's own version, not the 1.0 of the request.
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(c.peerClosed());
  }
  {
    RawConnection c(port());
    c.send("GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    HttpResponse r = c.readResponse();
    EXPECT_EQ(r.header("Connection"), "keep-alive");
    // Persistence is settled request by request: the earlier keep-alive holds the connection open
    // for this one, which does not ask for it again.
    c.send("GET /health HTTP/1.0\r\n\r\n");
    EXPECT_EQ(c.readResponse().body, "ok");
  }
  {
    RawConnection c(port());
    c.send("GET /health HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(c.readResponse().header("Connection"), "close");
    EXPECT_TRUE(c.peerClosed());
  }
}

TEST_F(HttpFraming, ExpectContinueGetsTheInterimReplyBeforeTheBody) {
  RawConnection c(port());
  c.send("POST /health HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  // The body is held back until the interim reply is read. A server that waited for the body first
  // would leave both sides waiting.
  HttpResponse interim = c.readResponse();
  EXPECT_EQ(interim.status, 100);
  EXPECT_EQ(interim.reason, "Continue");
  c.send("hello");
  EXPECT_EQ(c.readResponse().status, 404);
}

TEST_F(HttpFraming, HeadLimitIs4096Bytes) {
  // Builds a head of exactly the given size, counting the four bytes of the closing line ends. The
  // start takes 30 bytes, so 4096 gives 4062 fill characters. A size below 34 would wrap the
  // unsigned subtraction.
  auto headOf = [](std::size_t size) {
    std::string start = "GET /health HTTP/1.1\r\nX-Fill: ";
    return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
  };
  {
    RawConnection c(port());
    c.send(headOf(4096));
    EXPECT_EQ(c.readResponse().body, "ok");
  }
  // One byte over the limit, then sizes well past it, the last more than twice the limit.
  for (std::size_t size : {4097u, 5000u, 9000u}) {
    RawConnection c(port());
    c.send(headOf(size));
    HttpResponse r = c.readResponse();
    EXPECT_EQ(r.status, 431) << size;
    EXPECT_EQ(r.body, "Request Header Fields Too Large");
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(c.peerClosed()) << size;
  }
  expectServing();
}

TEST_F(HttpFraming, BodyLimitIsRefusedBeforeReading) {
  RawConnection c(port());
  // No body byte follows, so the refusal can rest on the declared length alone.
  c.send("POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(kBodyLimit + 1) + "\r\n\r\n");
  HttpResponse r = c.readResponse();
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, "Request Entity Too Large");
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_TRUE(c.peerClosed());
}

TEST_F(HttpFraming, ABodyOfExactlyTheLimitIsAccepted) {
  RawConnection c(port());
  c.send("POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(kBodyLimit) + "\r\n\r\n");
  c.send(std::string(kBodyLimit, 'b'));
  // What the path answers is beside the point here; it just must not be the size refusal.
  EXPECT_NE(c.readResponse().status, 413);
  // Shows that the whole body was consumed: leftover 'b' bytes would be taken for the start of
  // this request.
  c.send("GET /health HTTP/1.1\r\n\r\n");
  EXPECT_EQ(c.readResponse().body, "ok");
}

TEST_F(HttpFraming, ChunkedBodiesAreReadAndBounded) {
  {
    RawConnection c(port());
    c.send(
        "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nTrailer: x\r\n\r\n"
        "GET /health HTTP/1.1\r\n\r\n");
    // The extension after the chunk size and the trailer after the zero chunk must both be
    // consumed, or the pipelined request behind them would not be found.
    EXPECT_EQ(c.readResponse().status, 404);
    EXPECT_EQ(c.readResponse().body, "ok");
  }
  {
    RawConnection c(port());
    std::string chunk(1024 * 1024, 'c');
    c.send("POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    char size[32];
    // Chunk sizes are written in hexadecimal: 1048576 becomes "100000".
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    for (int i = 0; i < 4; ++i)
      c.send(size + chunk + "\r\n");
    // Four chunks of 1048576 bytes reach the limit of 4194304 exactly, and this byte passes it. No
    // closing zero chunk is sent, so the refusal must come while the body is still open.
    c.send("1\r\nx\r\n");
    HttpResponse r = c.readResponse();
    EXPECT_EQ(r.status, 413);
    EXPECT_TRUE(c.peerClosed());
  }
}

struct MalformedCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::string request;
  const char* bodyPrefix;
};

// In the obs_fold case the fault is the line "Bad", which has no colon; the folded line before it
// is acceptable.
class MalformedRequest : public HttpFraming, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedRequest, GetsA400AndTheConnectionCloses) {
  const MalformedCase& c = GetParam();
  RawConnection connection(port());
  connection.send(c.request);
  HttpResponse r = connection.readResponse();
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(r.body.starts_with(c.bodyPrefix)) << r.body;
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(connection.peerClosed());
  expectServing();
}

// Smuggling shapes (two lengths, a length with chunked, bad chunk sizes) are the hostile-input
// suite's; these are the plain faults of a head.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedRequest,
    ::testing::Values(
        MalformedCase{"no_space", "GETnospace\r\n\r\n", "error when reading request headers: "},
        MalformedCase{"bad_version", "GET / HTTP/x\r\n\r\n",
                      "error when reading request headers: "},
        MalformedCase{"bad_header", "GET / HTTP/1.1\r\nNo colon here\r\n\r\n",
                      "error when reading request headers: "},
        MalformedCase{"coding_not_chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
                      "error when reading request headers: "},
        MalformedCase{"chunked_not_last",
                      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
                      "error when reading request headers: "},
        MalformedCase{"bad_length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
                      "error when reading request headers: "},
        MalformedCase{"obs_fold", "GET / HTTP/1.1\r\nX: a\r\n b\r\nBad\r\n\r\n",
                      "error when reading request headers: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpFraming, TheHeadFailureQuotesWhatArrived) {
  HttpResponse r = exchange(port(), "GETnospace\r\n\r\n");
  EXPECT_NE(r.body.find("14 bytes"), std::string::npos) << r.body;
  // The line ends are expected as visible escapes, backslash and letter, between double quotes;
  // the count above is of raw bytes, 10 + 4.
  EXPECT_NE(r.body.find("\"GETnospace\\r\\n\\r\\n\""), std::string::npos) << r.body;
}

TEST_F(HttpFraming, ClientsThatVanishDoNotDisturbOthers) {
  {
    RawConnection c(port());
    c.send("POST /x HTTP/1.1\r\nContent-Length: 100\r\n\r\nhalf");
  }
  {
    RawConnection c(port());
    c.send("GET /heal");
  }
  {
    // Asks for a reply it never reads.
    RawConnection c(port());
    c.send("POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(kBodyLimit) + "\r\n\r\n");
    c.send(std::string(64 * 1024, 'x'));
  }
  {
    RawConnection c(port());
    c.send("GET /heal");
    // Closes the sending side alone, so the server sees the input end inside the request line
    // while its answer can still be read.
    c.shutdownWrite();
    HttpResponse r = c.readResponse();
    EXPECT_EQ(r.status, 400);
  }
  expectServing();
}

TEST_F(HttpFraming, HostileConnectionsLeaveNoDescriptorBehind) {
  if (!std::filesystem::exists("/proc/self/fd"))
    GTEST_SKIP() << "counts descriptors in /proc, which only Linux has";
  // Each event loop opens its own descriptors with its first connection: warm them all up.
  for (int i = 0; i < 64; ++i)
    expectServing();
  std::size_t baseline = procDescribesTheService() ? openDescriptors(server_->pid()) : 0;
  // Ten connections of each kind, all dropped without reading a reply.
  for (int i = 0; i < 40; ++i) {
    RawConnection c(port());
    switch (i % 4) {
      case 0: c.send("GETnospace\r\n\r\n"); break;
      case 1: c.send("POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"); break;
      case 2: c.send("GET / HTTP/1.1\r\nX: " + std::string(5000, 'a') + "\r\n\r\n"); break;
      case 3: c.send("GET /health HTTP/1.1\r\n\r\n"); break;
    }
  }
  // The connections are sent everywhere; their descriptors are counted where /proc shows them.
  if (procDescribesTheService()) {
    std::size_t now = 0;
    // The server notices closed connections in its own time, so the count is polled for up to
    // about 4 seconds.
    for (int i = 0; i < 400; ++i) {
      now = openDescriptors(server_->pid());
      if (now <= baseline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_LE(now, baseline);
  }
  expectServing();
}

TEST_F(HttpFraming, ManyConnectionsAreServedAtOnce) {
  std::vector<std::unique_ptr<RawConnection>> open;
  // All 200 connections are open before the first request goes out.
  for (int i = 0; i < 200; ++i)
    open.push_back(std::make_unique<RawConnection>(port()));
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      // Thread t takes connections t, t + 8, t + 16 and so on, 25 in all. No connection is shared
      // between threads, so only the counter needs to be atomic.
      for (int i = t; i < 200; i += 8) {
        open[i]->send("GET /health HTTP/1.1\r\n\r\n");
        if (open[i]->readResponse().body == "ok") ++ok;
      }
    });
  }
  for (auto& thread : clients)
    thread.join();
  EXPECT_EQ(ok.load(), 200);
}

}  // namespace
}  // namespace quillbox::testing
