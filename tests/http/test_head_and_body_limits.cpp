// How a request head may arrive, and the head and body limits at their edges.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include "support/attachment_requests.hpp"
#include "support/hostile_server.hpp"

namespace quillbox::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

// --- how the head arrives ------------------------------------------------------------------

TEST_F(HostileInput, AHeadIsReadWhereverTheNetworkCutsIt) {
  const std::string head =
      "GET /health HTTP/1.1\r\nHost: test\r\nUser-Agent: pieces\r\nAccept: */*\r\n\r\n";
  for (std::size_t cut : {std::size_t{3}, head.find("\r\n") + 2, head.find("User"), head.size() - 2,
                          head.size() - 1}) {
    RawConnection c(port());
    int on = 1;
    ::setsockopt(c.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    c.send(head.substr(0, cut));
    std::this_thread::sleep_for(50ms);  // long enough for the server to read the first piece
    c.send(head.substr(cut));
    HttpResponse r = c.readResponse();
    EXPECT_EQ(r.status, 200) << "cut at " << cut << ": " << r.body;
    EXPECT_EQ(r.body, "ok") << "cut at " << cut;
  }
}

TEST_F(HostileInput, FoldedFieldsAreReadAsSent) {
  // Two folded fields in one head: the first must keep its own value when the second is read.
  const std::string body = R"({"id":"alice","session":"s1"})";
  RawConnection c(port());
  c.send(
      "POST /loadattachments HTTP/1.1\r\nContent-Type: application/json;\r\n charset=utf-8\r\n"
      "X-Other: " +
      std::string(40, 'o') + "\r\n " + std::string(40, 'p') +
      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  HttpResponse r = c.readResponse();
  EXPECT_EQ(r.status, 200) << "the folded Content-Type was misread: " << r.body;
  EXPECT_EQ(r.body, R"(["marker.txt"])");
}

// --- limits at their edges ----------------------------------------------------------------

// A GET /health head of exactly size bytes, made of fields of fieldSize bytes each (the last
// one takes what is left).
std::string headOf(std::size_t size, std::size_t fieldSize) {
  std::string head = "GET /health HTTP/1.1\r\n";
  const std::size_t end = size - 2;  // the final blank line
  for (int i = 0; head.size() < end; ++i) {
    std::string name = "X-" + std::to_string(i) + ": ";
    std::size_t room = end - head.size();
    std::size_t take = std::min(fieldSize, room);
    if (room - take < 8) take = room;  // no room for another field: this one takes the rest
    head += name + std::string(take - name.size() - 2, 'v') + "\r\n";
  }
  return head + "\r\n";
}

TEST_F(HostileInput, TheHeadLimitHoldsForOneFieldAndForMany) {
  for (std::size_t fieldSize : {std::size_t{5000}, std::size_t{40}, std::size_t{12}}) {
    std::string fits = headOf(4096, fieldSize);
    ASSERT_EQ(fits.size(), 4096u);
    EXPECT_EQ(send(fits).body, "ok") << fieldSize;
    std::string over = headOf(4097, fieldSize);
    ASSERT_EQ(over.size(), 4097u);
    RawConnection c(port());
    c.send(over);
    HttpResponse r = c.readResponse();
    EXPECT_EQ(r.status, 431) << fieldSize;
    EXPECT_TRUE(c.peerClosed());
  }
}

TEST_F(HostileInput, AChunkedBodyOfExactlyTheLimitIsRead) {
  RawConnection c(port());
  c.send(kChunked);
  const std::string chunk(64 * 1024, 'c');
  for (std::size_t sent = 0; sent < kBodyLimit; sent += chunk.size())
    c.send("10000\r\n" + chunk + "\r\n");
  c.send("0\r\n\r\n" + kHealth);
  EXPECT_EQ(c.readResponse().body, kIndex);
  EXPECT_EQ(c.readResponse().body, "ok");
}

TEST_F(HostileInput, AnOversizedBodyIsRefusedBeforeTheInterimReply) {
  RawConnection c(port());
  c.send("POST /upload HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: " +
         std::to_string(kBodyLimit + 1) + "\r\n\r\n");
  HttpResponse r = c.readResponse();
  EXPECT_EQ(r.status, 413) << "the client was asked to send a body that would be refused";
  EXPECT_TRUE(c.peerClosed());
}

TEST_F(HostileInput, AnUploadOfExactlyTheLimitIsStoredAndOneByteMoreIsRefused) {
  std::vector<FormPart> parts = {formField("user", "limits"), formField("session", "s1"),
                                 formDocument("big.bin", "")};
  std::size_t frame = multipartBody(parts).size();
  parts[2].content = std::string(kBodyLimit - frame, 'b');
  HttpResponse r = send(formRequest(parts));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(fs::file_size(root() / "docs/limits/s1/big.bin"), kBodyLimit - frame);
  parts[2].content += 'b';
  expectRefused(formRequest(parts), 413, "one byte over the limit");
}

}  // namespace
}  // namespace quillbox::testing
