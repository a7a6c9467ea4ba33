#include "core/http/request_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace quillbox::core {
namespace {

using Step = RequestReader::Step;

// What one request read to: "GET /t body" for a request, "refused 400: text", or "closed".
struct Read {
  std::vector<std::string> requests;
  bool continueSent = false;
};

// How many bytes the next read delivers, given the room and the bytes already sent.
using Pieces = std::function<std::size_t(std::size_t room, std::size_t sent)>;

std::string describe(const Request& request) {
  std::string text = std::string(request.method) + " " + std::string(request.target);
  for (const HeaderField& field : request.headers)
    text += " [" + std::string(field.name) + ": " + std::string(field.value) + "]";
  if (!request.body.empty()) text += " body=" + std::string(request.body);
  if (request.form) text += " parts=" + std::to_string(request.form->parts.size());
  return text;
}

// Reads every request of wire until the connection would close, the end of wire being the
// peer closing (or resetting) the connection.
Read readAll(const std::string& wire, const Pieces& pieces,
             RequestReader::ReadFailure atEnd = RequestReader::ReadFailure::endOfStream) {
  RequestReader reader;
  Read read;
  std::size_t sent = 0;
  for (int i = 0; i < 8; ++i) {
    Request request;
    reader.start(request);
    Step step;
    for (;;) {
      step = reader.advance();
      read.continueSent = reader.takeContinue() || read.continueSent;
      if (step != Step::needMore) break;
      std::span<char> space = reader.space();
      if (sent == wire.size()) {
        step = reader.readFailed(atEnd);
        break;
      }
      std::size_t n = std::min({pieces(space.size(), sent), space.size(), wire.size() - sent});
      std::memcpy(space.data(), wire.data() + sent, n);
      sent += n;
      reader.received(n);
    }
    if (step == Step::closed) {
      read.requests.push_back("closed");
      break;
    }
    if (step == Step::refused) {
      read.requests.push_back("refused " + std::to_string(reader.refusal().code) + ": " +
                              reader.refusal().message);
      break;
    }
    read.requests.push_back(describe(request));
    if (!reader.parser().keep_alive()) break;
  }
  return read;
}

const Pieces kLargest = [](std::size_t room, std::size_t) { return room; };
const Pieces kSingleBytes = [](std::size_t, std::size_t) { return std::size_t{1}; };
// Two reads: up to `split`, then the rest.
Pieces splitAt(std::size_t split) {
  return [split](std::size_t room, std::size_t sent) {
    return sent < split ? std::min(room, split - sent) : room;
  };
}

struct WireCase {
  const char* name;
  std::string wire;
  std::vector<std::string> requests;
};

class ReaderWire : public ::testing::TestWithParam<WireCase> {};

// How TCP cuts the bytes must not change what is read: one piece, two pieces split at every
// byte, and single bytes all read the same requests.
TEST_P(ReaderWire, ReadsAlikeHoweverTheBytesArrive) {
  const WireCase& c = GetParam();
  EXPECT_EQ(readAll(c.wire, kLargest).requests, c.requests) << "one piece";
  EXPECT_EQ(readAll(c.wire, kSingleBytes).requests, c.requests) << "single bytes";
  for (std::size_t split = 1; split < c.wire.size(); ++split)
    ASSERT_EQ(readAll(c.wire, splitAt(split)).requests, c.requests) << "split at " << split;
}

const std::string kUnexpectedEndOfHead =
    "refused 400: error when reading request headers: unexpected end of stream";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderWire,
    ::testing::Values(
        WireCase{"pipelined_with_blank_lines_between",
                 "GET /a HTTP/1.1\r\nHost: x\r\n\r\n\r\nPOST /b HTTP/1.1\r\nContent-Length: "
                 "3\r\n\r\nxyzGET /c HTTP/1.1\r\nConnection: close\r\n\r\n",
                 {"GET /a [Host: x]", "POST /b [Content-Length: 3] body=xyz",
                  "GET /c [Connection: close]"}},
        WireCase{"peer_closes_between_requests", "GET / HTTP/1.1\r\n\r\n", {"GET /", "closed"}},
        WireCase{"chunked_body_with_trailer",
                 "POST /u HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n"
                 "0\r\nT: v\r\n\r\nGET /n HTTP/1.1\r\nConnection: close\r\n\r\n",
                 {"POST /u [Transfer-Encoding: chunked] [T: v] body=abcde",
                  "GET /n [Connection: close]"}},
        WireCase{"folded_value_is_rebuilt",
                 "GET / HTTP/1.1\r\nX-A: one\r\n two\r\nConnection: close\r\n\r\n",
                 {"GET / [X-A: one two] [Connection: close]"}},
        WireCase{"multipart_body_is_parsed",
                 "POST /upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                 "Content-Length: 44\r\nConnection: close\r\n\r\n"
                 "--b\r\nContent-Disposition: form-data; name=a\r\n",
                 {"refused 400: cannot read multipart/form-data body: truncated part headers"}},
        WireCase{"unsupported_transfer_coding",
                 "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
                 {"refused 400: error when reading request headers: unsupported "
                  "Transfer-Encoding (44 bytes received: \"POST / HTTP/1.1\\r\\nTransfer-Encoding:"
                  " gzip\\r\\n\\r\\n\")"}},
        WireCase{"length_over_the_body_limit",
                 "POST / HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n",
                 {"refused 413: Request Entity Too Large"}},
        WireCase{"chunks_over_the_body_limit",
                 "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n400001\r\n",
                 {"refused 413: Request Entity Too Large"}},
        WireCase{"end_inside_the_head", "GET / HTTP/1.1\r\nHost:", {kUnexpectedEndOfHead}},
        WireCase{"end_inside_the_start_line", "GE", {kUnexpectedEndOfHead}},
        WireCase{"end_inside_a_length_body",
                 "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc",
                 {"refused 400: error when reading request body: unexpected end of stream"}},
        WireCase{"end_inside_a_chunked_body",
                 "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
                 {"refused 400: error when reading request body: unexpected end of stream"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Heads the parser takes part of before it needs more bytes: the part taken stays buffered and
// viewed by the request, so moving the buffer's contents to make room must carry those views.
// Here the second head starts near the end of the buffer, the first read ends inside it, and
// the next read fills the whole buffer with the bytes that follow.
TEST(ReaderBuffer, AHeadCutByTheBufferEndKeepsWhatTheParserTook) {
  std::string first = "POST /a HTTP/1.1\r\nContent-Length: 4000\r\n\r\n" + std::string(4000, 'b');
  std::string second =
      "GET /second-target HTTP/1.1\r\nX-Long: " + std::string(100, 'v') + "\r\nHost: h\r\n\r\n";
  std::string third = "POST /third HTTP/1.1\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n" +
                      std::string(5000, 'c');
  ASSERT_LT(first.size(), ServerSettings::kReadBufferSize);
  ASSERT_GT(first.size() + second.size(), ServerSettings::kReadBufferSize);
  for (std::size_t cut : {std::size_t{20}, std::size_t{40}, std::size_t{60}}) {
    // The first read stops `cut` bytes into the second head (past its start line for 40 and 60).
    Read read = readAll(first + second + third, splitAt(first.size() + cut));
    ASSERT_EQ(read.requests.size(), 3u) << cut;
    EXPECT_EQ(read.requests[1],
              "GET /second-target [X-Long: " + std::string(100, 'v') + "] [Host: h]")
        << cut;
    EXPECT_TRUE(read.requests[2].starts_with("POST /third")) << read.requests[2];
  }
}

// A reader moves between connections once cleared: whatever the last one left in it, half a
// head, half a body or the bytes behind a refusal, the next one's request reads afresh.
TEST(ReaderReuse, AClearedReaderReadsTheNextConnectionAfresh) {
  const std::string next = "GET /next HTTP/1.1\r\nHost: n\r\n\r\n";
  for (const std::string& left :
       {std::string("GET /half HTTP/1.1\r\nX-Cut: "),
        std::string("POST /b HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc"),
        std::string("GE\x01T / HTTP/1.1\r\n\r\nGET /after HTTP/1.1\r\n")}) {
    RequestReader reader;
    for (const std::string& wire : {left, next}) {
      Request request;
      reader.start(request);
      std::span<char> space = reader.space();
      ASSERT_GE(space.size(), wire.size());
      std::memcpy(space.data(), wire.data(), wire.size());
      reader.received(wire.size());
      Step step = reader.advance();
      if (wire == next) {
        ASSERT_EQ(step, Step::ready) << left;
        EXPECT_EQ(describe(request), "GET /next [Host: n]") << left;
        EXPECT_FALSE(reader.hasBuffered()) << left;
      }
      reader.clear();
    }
  }
}

TEST(ReaderLimits, AHeadOverTheLimitIs431InOnePieceOrMany) {
  std::string head = "GET / HTTP/1.1\r\nX: " + std::string(4096, 'a') + "\r\n\r\n";
  std::string exact = "GET / HTTP/1.1\r\nX: ";
  exact += std::string(4096 - exact.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(exact.size(), 4096u);
  for (const Pieces& pieces : {kLargest, kSingleBytes, splitAt(100)}) {
    EXPECT_EQ(readAll(head, pieces).requests,
              std::vector<std::string>{"refused 431: Request Header Fields Too Large"});
    Read atLimit = readAll(exact, pieces);
    ASSERT_EQ(atLimit.requests.size(), 2u);
    EXPECT_EQ(atLimit.requests[1], "closed");
  }
}

TEST(ReaderLimits, AChunkHeaderLongerThanTheBufferIsRefused) {
  std::string wire = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1;" +
                     std::string(5000, 'e') + "\r\nx\r\n0\r\n\r\n";
  EXPECT_EQ(readAll(wire, kLargest).requests,
            std::vector<std::string>{
                "refused 400: error when reading request body: chunk header too long"});
}

TEST(ReaderParseErrors, MapToOneReplyEach) {
  namespace http = boost::beast::http;
  struct Case {
    http::error error;
    ParsePlace place;
    std::optional<int> status;
    std::string bodyStart;
  };
  for (const Case& c : std::vector<Case>{
           {http::error::need_more, ParsePlace::head, std::nullopt, ""},
           {http::error::need_more, ParsePlace::body, std::nullopt, ""},
           {http::error::header_limit, ParsePlace::head, 431, "Request Header Fields Too Large"},
           {http::error::body_limit, ParsePlace::head, 413, "Request Entity Too Large"},
           {http::error::body_limit, ParsePlace::body, 413, "Request Entity Too Large"},
           {http::error::bad_method, ParsePlace::head, 400, "error when reading request headers: "},
           {http::error::bad_chunk, ParsePlace::body, 400, "error when reading request body: "},
       }) {
    std::optional<ErrorReply> reply =
        refusalForParseError(make_error_code(c.error), c.place, "GET\r\n");
    ASSERT_EQ(reply.has_value(), c.status.has_value()) << static_cast<int>(c.error);
    if (!reply) continue;
    EXPECT_EQ(reply->code, *c.status);
    EXPECT_TRUE(reply->message.starts_with(c.bodyStart)) << reply->message;
  }
}

TEST(ReaderReadFailures, MapToTheirReplies) {
  using Failure = RequestReader::ReadFailure;
  struct Case {
    std::string wire;
    Failure failure;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"", Failure::reset, "closed"},
           {"", Failure::endOfStream, "closed"},
           {"\r\n", Failure::endOfStream, "closed"},
           {"GET", Failure::reset, "refused 502: Bad Gateway"},
           {"GET", Failure::timedOut, "refused 408: Request Timeout"},
           {"POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nab", Failure::other,
            "refused 502: Bad Gateway"},
       }) {
    EXPECT_EQ(readAll(c.wire, kLargest, c.failure).requests, std::vector<std::string>{c.expected})
        << c.wire;
  }
}

// "100 Continue" is due only while the client waits for it: a body already here needs none.
TEST(ReaderContinue, IsDueOnlyForABodyStillToCome) {
  std::string length =
      "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\nConnection: close\r\n\r\n";
  EXPECT_TRUE(readAll(length + "abc", splitAt(length.size())).continueSent);
  EXPECT_FALSE(readAll(length + "abc", kLargest).continueSent);
  EXPECT_FALSE(readAll("POST / HTTP/1.1\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc",
                       splitAt(length.size()))
                   .continueSent);
  std::string chunked =
      "POST / HTTP/1.1\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n"
      "Connection: close\r\n\r\n";
  EXPECT_TRUE(readAll(chunked + "1\r\na\r\n0\r\n\r\n", splitAt(chunked.size())).continueSent);
}

}  // namespace
}  // namespace quillbox::core
