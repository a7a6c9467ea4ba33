// The request reader: bytes off the wire go through core::RequestParser the way a connection
// feeds it (a 4,096-byte read buffer that keeps a head in progress, blank lines skipped between
// requests, the head limit, the chunked body read eagerly, a Content-Length body taken as it
// lies, pipelined requests one after another). Each input is read three ways: in the largest pieces
// the buffer allows, in pieces of random size, and byte by byte. Properties: no crash; every view
// of the head lies inside the input; no body passes the limit; and the three readings agree, since
// how TCP happens to cut the bytes must not change what a request means.
// The reading below follows Connection::readRequest and readChunkedBody (core/server.cpp); when
// those change, this must change with them.
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/request_parser.hpp"
#include "core/request_target.hpp"
#include "core/server_settings.hpp"
#include "property.hpp"

namespace {

using quillbox::core::Request;
using quillbox::core::RequestParser;
using quillbox::core::ServerSettings;
using quillbox::fuzz::require;
using quillbox::fuzz::within;
namespace http = boost::beast::http;

// At most this many requests are read from one input.
constexpr int kMaxRequests = 8;

// How one request ended. The input ends where the client stops sending and closes, so a request
// still incomplete there is answered with 400, like one that does not parse.
enum class Kind { ok, headTooLarge, bodyTooLarge, malformed, closed };

struct Outcome {
  Kind kind = Kind::closed;
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  bool keepAlive = false;

  // Which refusal a request gets may depend on how its bytes arrive (a head that never parses
  // is refused when it is complete, or only when the buffer is full, or at the end); whether it
  // is refused, and what an accepted one holds, must not.
  bool operator==(const Outcome& other) const {
    auto refused = [](Kind k) { return k != Kind::ok && k != Kind::closed; };
    if (refused(kind) || refused(other.kind)) return refused(kind) && refused(other.kind);
    return kind == other.kind && method == other.method && target == other.target &&
           fields == other.fields && body == other.body && keepAlive == other.keepAlive;
  }
};

// How many bytes the next read delivers, at most `room`.
class Feed {
 public:
  enum class Mode { largest, random, single };
  Feed(Mode mode, unsigned long long seed) : mode_(mode), random_(seed) {}
  std::size_t next(std::size_t room) {
    switch (mode_) {
      case Mode::largest: return room;
      case Mode::single: return 1;
      case Mode::random: return random_.between(1, room);
    }
    return room;
  }

 private:
  Mode mode_;
  quillbox::fuzz::SplitMix random_;
};

// The connection's view of the input: wire[pos, end) is what its read buffer holds unparsed,
// and a read keeps the bytes from keepFrom on (a head in progress, which the request views).
class Wire {
 public:
  Wire(std::string_view wire, Feed feed) : wire_(wire), feed_(feed) {}

  std::size_t pos() const { return pos_; }
  std::size_t end() const { return end_; }
  std::string_view buffered() const { return wire_.substr(pos_, end_ - pos_); }
  void consume(std::size_t n) { pos_ += n; }
  void skipBlankLines() {
    while (pos_ < end_ && (wire_[pos_] == '\r' || wire_[pos_] == '\n'))
      ++pos_;
  }
  // One read into the room the buffer has once bytes before keepFrom are dropped: false at the
  // end of the input (the peer closed). With no room, a read returns nothing, as the
  // connection's would.
  bool readMore(std::size_t keepFrom) {
    std::size_t room = ServerSettings::kReadBufferSize - (end_ - keepFrom);
    std::size_t left = wire_.size() - end_;
    if (left == 0) return false;
    if (room > 0) end_ += feed_.next(std::min(room, left));
    return true;
  }
  // Takes n body bytes that follow the head, whether buffered or still to come.
  std::optional<std::string_view> take(std::size_t n) {
    if (wire_.size() - pos_ < n) return std::nullopt;
    std::string_view bytes = wire_.substr(pos_, n);
    pos_ += n;
    end_ = std::max(end_, pos_);
    return bytes;
  }
  std::string_view all() const { return wire_; }

 private:
  std::string_view wire_;
  Feed feed_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// Views of the request lie in the bytes received, or (rebuilt field values) in its own text.
bool inRequest(std::string_view view, const Request& request, std::string_view wire) {
  if (within(view, wire)) return true;
  for (const std::string& owned : request.ownedText) {
    if (within(view, owned)) return true;
  }
  return false;
}

void checkViews(const Request& request, std::string_view wire) {
  require(within(request.method, wire), "method lies inside the input");
  require(within(request.target, wire), "target lies inside the input");
  for (const auto& field : request.headers) {
    require(within(field.name, wire), "field name lies inside the input");
    require(inRequest(field.value, request, wire), "field value lies inside the input or request");
  }
  quillbox::core::TargetParts parts = quillbox::core::splitTarget(request.target);
  require(within(parts.path, request.target) || parts.path == "/", "path lies inside the target");
  require(within(parts.query, request.target), "query lies inside the target");
}

Outcome failure(Kind kind) {
  Outcome outcome;
  outcome.kind = kind;
  return outcome;
}

Outcome readOne(Wire& wire) {
  Outcome outcome;
  Request request;
  std::string chunkedBody;
  RequestParser parser(request, chunkedBody);
  parser.header_limit(ServerSettings::kHeadLimit);
  parser.body_limit(ServerSettings::kBodyLimit);
  parser.eager(false);

  // The head: the parser takes the start line and whole fields as they complete, and the bytes
  // it took stay in the buffer.
  wire.skipBlankLines();
  std::size_t headStart = wire.pos();
  bool started = false;
  for (;;) {
    std::string_view buffered = wire.buffered();
    if (!buffered.empty()) {
      boost::beast::error_code ec;
      std::size_t n = parser.feed(buffered.data(), buffered.size(), ec);
      require(n <= buffered.size(), "the parser takes only what it was given");
      wire.consume(n);
      started = started || n > 0;
      if (!ec) break;
      if (ec == http::error::header_limit) return failure(Kind::headTooLarge);
      if (ec == http::error::body_limit) return failure(Kind::bodyTooLarge);
      if (ec != http::error::need_more) return failure(Kind::malformed);
      if (wire.end() - headStart >= ServerSettings::kHeadLimit) return failure(Kind::headTooLarge);
    }
    if (!wire.readMore(started ? headStart : wire.pos())) {
      bool quiet = wire.buffered().empty() && !started;
      return failure(quiet ? Kind::closed : Kind::malformed);
    }
    if (!started) {
      wire.skipBlankLines();
      headStart = wire.pos();
    }
  }
  std::size_t headLength = wire.pos() - headStart;
  require(headLength <= ServerSettings::kReadBufferSize, "the head fits in the read buffer");
  if (headLength > ServerSettings::kHeadLimit) return failure(Kind::headTooLarge);
  checkViews(request, wire.all());

  if (parser.sawTransferEncoding() && !parser.chunked()) return failure(Kind::malformed);
  if (parser.chunked()) {
    require(!parser.content_length().has_value(), "chunked bodies have no length");
    parser.eager(true);
    while (!parser.is_done()) {
      std::string_view buffered = wire.buffered();
      if (!buffered.empty()) {
        boost::beast::error_code ec;
        std::size_t n = parser.feed(buffered.data(), buffered.size(), ec);
        require(n <= buffered.size(), "the parser takes only what it was given");
        wire.consume(n);
        if (parser.is_done()) break;
        if (ec == http::error::body_limit) return failure(Kind::bodyTooLarge);
        if (ec && ec != http::error::need_more) return failure(Kind::malformed);
        bool full = wire.end() - wire.pos() == ServerSettings::kReadBufferSize;
        if (ec == http::error::need_more && full) return failure(Kind::malformed);
      }
      if (!wire.readMore(wire.pos())) return failure(Kind::malformed);
    }
    require(chunkedBody.size() <= ServerSettings::kBodyLimit, "a chunked body stays in the limit");
    // Trailer fields are added as they are parsed; they must point into the input as well.
    checkViews(request, wire.all());
    outcome.body = chunkedBody;
  } else {
    std::uint64_t length = parser.content_length().value_or(0);
    if (length > ServerSettings::kBodyLimit) return failure(Kind::bodyTooLarge);
    std::optional<std::string_view> body = wire.take(static_cast<std::size_t>(length));
    if (!body) return failure(Kind::malformed);
    outcome.body = std::string(*body);
  }

  outcome.kind = Kind::ok;
  outcome.method = std::string(request.method);
  outcome.target = std::string(request.target);
  for (const auto& field : request.headers)
    outcome.fields.emplace_back(std::string(field.name), std::string(field.value));
  // An HTTP/1.0 message with a transfer coding ends the connection after its reply.
  outcome.keepAlive =
      parser.keep_alive() && !(request.version == 10 && parser.sawTransferEncoding());
  return outcome;
}

std::vector<Outcome> readAll(std::string_view bytes, Feed feed) {
  Wire wire(bytes, feed);
  std::vector<Outcome> outcomes;
  for (int i = 0; i < kMaxRequests; ++i) {
    outcomes.push_back(readOne(wire));
    const Outcome& last = outcomes.back();
    // Every failure closes the connection, and so does a request that asked for it.
    if (last.kind != Kind::ok || !last.keepAlive) break;
  }
  return outcomes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<Outcome> largest = readAll(bytes, Feed(Feed::Mode::largest, 0));
  std::vector<Outcome> random =
      readAll(bytes, Feed(Feed::Mode::random, quillbox::fuzz::seedOf(bytes)));
  require(largest == random, "random pieces read the same requests as large ones");
  // Byte by byte costs a parse attempt per byte of the head; keep it to smaller inputs.
  if (size <= 2048) {
    std::vector<Outcome> single = readAll(bytes, Feed(Feed::Mode::single, 0));
    require(largest == single, "single bytes read the same requests as large pieces");
  }
  return 0;
}
