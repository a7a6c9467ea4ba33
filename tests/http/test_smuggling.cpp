// Request smuggling shapes over the wire: every request is framed one way, or refused and its
// connection closed.
#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>
#include "support/attachment_requests.hpp"
#include "support/hostile_server.hpp"

namespace quillbox::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

// --- smuggling shapes ----------------------------------------------------------------------

// A request that is followed on the same connection by GET /health. refused: the first request
// is refused and the connection closes, so the second is never answered. Otherwise both are
// answered, in order, with the body framed as sent.
struct FramingCase {
  const char* name;
  std::string head;
  int refusal;  // the status of the refusal, or 0 for a request framed one way and answered
};

void PrintTo(const FramingCase& c, std::ostream* os) {
  *os << c.name;
}

class Smuggling : public HostileInput, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(Smuggling, EveryRequestIsFramedOneWay) {
  const FramingCase& c = GetParam();
  if (c.refusal != 0) {
    expectRefused(c.head + kHealth, c.refusal, c.name);
    return;
  }
  RawConnection connection(port());
  connection.send(c.head + kHealth);
  HttpResponse first = connection.readResponse();
  EXPECT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, kIndex);
  HttpResponse second = connection.readResponse();
  EXPECT_EQ(second.body, "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, Smuggling,
    ::testing::Values(
        FramingCase{"length_then_chunked",
                    "POST /x HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "0\r\n\r\n",
                    400},
        FramingCase{"chunked_then_length",
                    "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n"
                    "0\r\n\r\n",
                    400},
        FramingCase{"two_lengths",
                    "POST /x HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 27\r\n\r\nabc", 400},
        FramingCase{"length_list_that_differs",
                    "POST /x HTTP/1.1\r\nContent-Length: 3, 27\r\n\r\nabc", 400},
        FramingCase{"length_with_sign", "POST /x HTTP/1.1\r\nContent-Length: +3\r\n\r\nabc", 400},
        FramingCase{"length_in_hex", "POST /x HTTP/1.1\r\nContent-Length: 0x3\r\n\r\nabc", 400},
        FramingCase{"length_with_inner_blank", "POST /x HTTP/1.1\r\nContent-Length: 1 2\r\n\r\nabc",
                    400},
        FramingCase{"length_past_64_bits",
                    "POST /x HTTP/1.1\r\nContent-Length: 18446744073709551619\r\n\r\nabc", 400},
        FramingCase{"chunked_twice",
                    "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
                    "chunked\r\n\r\n0\r\n\r\n",
                    400},
        FramingCase{"blank_before_colon",
                    "POST /x HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n0\r\n\r\n", 400},
        FramingCase{"identity_coding",
                    "POST /x HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n0\r\n\r\n", 400},
        FramingCase{"coding_named_like_chunked",
                    "POST /x HTTP/1.1\r\nTransfer-Encoding: xchunked\r\n\r\n0\r\n\r\n", 400},
        FramingCase{"bare_line_feeds", "GET / HTTP/1.1\nHost: x\n\n", 400},
        FramingCase{"bare_line_feed_after_length", "POST /x HTTP/1.1\r\nContent-Length: 3\n\r\nabc",
                    400},
        FramingCase{"bare_carriage_return", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", 400},
        FramingCase{"nul_in_a_value", "GET / HTTP/1.1\r\nX: a\0b\r\n\r\n"s, 400},
        FramingCase{"fold_before_the_first_field", "GET / HTTP/1.1\r\n Host: x\r\n\r\n", 400},
        FramingCase{"chunk_size_not_hex", kChunked + "zz\r\nhello\r\n0\r\n\r\n", 400},
        FramingCase{"chunk_size_negative", kChunked + "-5\r\nhello\r\n0\r\n\r\n", 400},
        FramingCase{"chunk_size_with_0x", kChunked + "0x5\r\nhello\r\n0\r\n\r\n", 400},
        FramingCase{"chunk_size_after_blank", kChunked + " 5\r\nhello\r\n0\r\n\r\n", 400},
        FramingCase{"chunk_size_past_64_bits", kChunked + "10000000000000005\r\nhello\r\n0\r\n\r\n",
                    400},
        FramingCase{"chunk_size_past_the_body_limit", kChunked + "400001\r\nhello\r\n", 413},
        FramingCase{"chunk_longer_than_its_size", kChunked + "3\r\nhello\r\n0\r\n\r\n", 400},
        FramingCase{"chunk_without_its_line_end", kChunked + "5\r\nhelloXX0\r\n\r\n", 400},
        FramingCase{"chunk_extension_with_control_byte", kChunked + "5;\x01\r\nhello\r\n0\r\n\r\n",
                    400},
        FramingCase{"chunk_extension_past_the_buffer",
                    kChunked + "5;x=" + std::string(5000, 'e') + "\r\nhello\r\n0\r\n\r\n", 400},
        FramingCase{"same_length_twice",
                    "POST /x HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 0},
        FramingCase{"same_length_listed_twice",
                    "POST /x HTTP/1.1\r\nContent-Length: 3, 3\r\n\r\nabc", 0},
        FramingCase{"chunked_in_capitals",
                    "POST /x HTTP/1.1\r\nTransfer-Encoding: CHUNKED\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
                    0},
        FramingCase{"chunk_extensions", kChunked + "3;a=b;c=\"d e\"\r\nabc\r\n0\r\n\r\n", 0},
        FramingCase{"trailer_fields", kChunked + "3\r\nabc\r\n0\r\nX-T: 1\r\nX-U: 2\r\n\r\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileInput, AChunkedHttp10RequestIsAnsweredThenTheConnectionCloses) {
  // An HTTP/1.0 peer may not know chunked framing, so what it would see as the next request is
  // never answered.
  RawConnection c(port());
  c.send(
      "POST /x HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n0\r\n\r\n" +
      kHealth);
  HttpResponse r = c.readResponse();
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, kIndex);
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_TRUE(c.peerClosed()) << "the request behind the chunked body was answered";
}

TEST_F(HostileInput, AChunkedBodyThatNeverEndsIsRefusedWhenThePeerStopsSending) {
  for (const std::string& rest : {"5\nhello\n0\n\n"s, "5\r\nhel"s, "0\r\nX-T: 1\r\n"s}) {
    RawConnection c(port());
    c.send(kChunked + rest);
    c.shutdownWrite();
    HttpResponse r = c.readResponse();
    EXPECT_EQ(r.status, 400) << rest;
    EXPECT_TRUE(c.peerClosed());
  }
}

}  // namespace
}  // namespace quillbox::testing
