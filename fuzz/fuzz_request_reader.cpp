// The request reader: bytes go through core::RequestReader, the code each connection reads its
// requests with, fed the way a socket delivers them (pipelined requests one after another, the
// end of the input being the peer closing). Each input is read three ways: in the largest pieces
// the reader has room for, in pieces of random size, and byte by byte. Properties: no crash; the
// text of every head is text that was sent; no body passes the limit; and the three readings
// agree, since how TCP happens to cut the bytes must not change what a request means.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/request_reader.hpp"
#include "core/http/server_settings.hpp"
#include "property.hpp"

namespace {

using quillbox::core::Request;
using quillbox::core::RequestParser;
using quillbox::core::RequestReader;
using quillbox::core::ServerSettings;
using quillbox::fuzz::require;
using quillbox::fuzz::within;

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

// Text of the request lies in the bytes received, or (rebuilt field values) in its own text.
void checkText(const Request& request, std::string_view wire) {
  auto sent = [&](std::string_view text) { return wire.find(text) != std::string_view::npos; };
  require(sent(request.method), "the method was sent");
  require(sent(request.target), "the target was sent");
  for (const auto& field : request.headers) {
    require(sent(field.name), "a field name was sent");
    bool owned = false;
    for (const std::string& text : request.ownedText)
      owned = owned || within(field.value, text);
    require(owned || sent(field.value), "a field value was sent or rebuilt");
  }
  require(within(request.path, request.target) || request.path == "/",
          "path lies inside the target");
  require(within(request.query, request.target), "query lies inside the target");
}

Outcome failure(Kind kind) {
  Outcome outcome;
  outcome.kind = kind;
  return outcome;
}

Kind kindOf(const quillbox::core::ErrorReply& refusal) {
  switch (refusal.code) {
    case 431: return Kind::headTooLarge;
    case 413: return Kind::bodyTooLarge;
    default: return Kind::malformed;
  }
}

// Reads one request the way a connection does: bytes go into the reader's space in pieces the
// feed chooses; the end of the input is the peer closing.
Outcome readOne(RequestReader& reader, std::string_view wire, std::size_t& pos, Feed& feed) {
  Request request;
  reader.start(request);
  for (;;) {
    RequestReader::Step step = reader.advance();
    if (step == RequestReader::Step::needMore) {
      std::span<char> space = reader.space();
      std::size_t left = wire.size() - pos;
      if (left > 0) {
        require(!space.empty(), "a reader that needs more has room for it");
        std::size_t n = feed.next(std::min(space.size(), left));
        std::memcpy(space.data(), wire.data() + pos, n);
        pos += n;
        reader.received(n);
        continue;
      }
      step = reader.readFailed(RequestReader::ReadFailure::endOfStream);
    }
    if (step == RequestReader::Step::closed) return failure(Kind::closed);
    if (step == RequestReader::Step::refused) {
      require(reader.refusal().code >= 400, "a refusal is an error reply");
      return failure(kindOf(reader.refusal()));
    }
    break;
  }
  require(request.body.size() <= ServerSettings::kBodyLimit, "a body stays in the limit");
  checkText(request, wire);
  Outcome outcome;
  outcome.kind = Kind::ok;
  outcome.method = std::string(request.method);
  outcome.target = std::string(request.target);
  for (const auto& field : request.headers)
    outcome.fields.emplace_back(std::string(field.name), std::string(field.value));
  outcome.body = std::string(request.body);
  const RequestParser& parser = reader.parser();
  // An HTTP/1.0 message with a transfer coding ends the connection after its reply.
  outcome.keepAlive =
      parser.keep_alive() && !(request.version == 10 && parser.sawTransferEncoding());
  return outcome;
}

std::vector<Outcome> readAll(std::string_view bytes, Feed feed) {
  RequestReader reader;
  std::size_t pos = 0;
  std::vector<Outcome> outcomes;
  for (int i = 0; i < kMaxRequests; ++i) {
    outcomes.push_back(readOne(reader, bytes, pos, feed));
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
