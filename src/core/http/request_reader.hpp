#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/http/error_reply.hpp"
#include "core/http/head_field_scan.hpp"
#include "core/http/request_context.hpp"
#include "core/http/request_parser.hpp"
#include "core/http/server_settings.hpp"

namespace quillbox::core {

class SpareBuffers;

// Where the parser stopped, as the reply a refused request gets: a head over its limit 431, a
// body over its limit 413, anything else the parser cannot read 400 (in the head, with the
// received bytes described; in the body, with the parser's own text). nullopt when the parser
// only needs more bytes.
enum class ParsePlace { head, body };
std::optional<ErrorReply> refusalForParseError(const boost::beast::error_code& ec, ParsePlace place,
                                               std::string_view received = {});

// Reads the requests of one connection from the bytes it receives, and does no I/O itself: the
// connection reads into space(), reports the count with received(), and asks advance() whether
// a request is complete, needs more bytes, or must be refused. Requests are read one at a time;
// pipelined bytes stay buffered for the next one.
class RequestReader {
 public:
  enum class Step {
    ready,     // the request is complete (a multipart body parsed)
    needMore,  // read into space(), then call received()
    refused,   // answer refusal() and close
    closed,    // the peer went away between requests: close without a reply
  };
  // Why a read of the socket ended without bytes.
  enum class ReadFailure { endOfStream, reset, timedOut, other };

  // Large bodies are taken from and given back to spares, when there are any. With
  // maskCredentials, a refusal that describes the bytes of a head masks the credentials in them.
  explicit RequestReader(SpareBuffers* spareBodies = nullptr, bool maskCredentials = false)
      : spareBodies_(spareBodies), maskCredentials_(maskCredentials) {}
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Starts reading the next request into request (reset by the caller). Its start line and
  // fields are views into the reader's buffers and stay valid until the next start().
  void start(Request& request);
  Step advance();
  // Forgets the connection it read for, buffered bytes included, so that it can read for
  // another one.
  void clear();
  std::span<char> space();
  void received(std::size_t count);
  Step readFailed(ReadFailure failure);

  const ErrorReply& refusal() const { return refusal_; }
  // Whether the refused request came from a page of another origin, as far as its head shows.
  bool refusalIsCrossOrigin() const { return refusalIsCrossOrigin_; }
  // Whether "100 Continue" is due now (once per request): the client waits for it before it
  // sends a body that has not arrived yet.
  bool takeContinue() { return std::exchange(continueDue_, false); }
  // Whether bytes of a following request are already buffered.
  bool hasBuffered() const { return begin_ < end_; }
  // The parser of the request last read, for its framing (keep-alive, chunked).
  const RequestParser& parser() const { return *parser_; }
  // Bytes that may be overwritten once the connection is closing (to drain the peer).
  std::span<char> scratch() { return buffer_; }

 private:
  void emptyBody();
  // skimHead: the rest of a head over its limit is read and dropped, only looked through for
  // the fields the refusal needs.
  enum class Phase { head, skimHead, chunkedBody, lengthBody, done };

  Step readHead();
  Step startBody();
  Step readChunkedBody();
  Step refuse(ErrorReply reply);
  // A head over its limit: the refusal waits for the rest of it (see HeadFieldScan).
  Step skimRestOfHead();
  Step skimHead();
  // The request is read whole: parses what must be parsed before dispatch.
  Step complete();
  // Moves buffer_[keepFrom, end_) to the front; the request's views follow.
  void compact(std::size_t keepFrom);
  // The head bytes as a refusal may describe them.
  std::string_view describable(std::string_view head);

  SpareBuffers* spareBodies_;
  bool maskCredentials_;
  std::string maskedHead_;
  Request* request_ = nullptr;
  std::optional<RequestParser> parser_;
  Phase phase_ = Phase::done;
  std::array<char, ServerSettings::kReadBufferSize> buffer_;
  std::size_t begin_ = 0;      // unparsed bytes are buffer_[begin_, end_)
  std::size_t headStart_ = 0;  // where the head being read starts
  std::size_t end_ = 0;
  bool started_ = false;  // the parser has taken bytes of this head
  std::string body_;
  std::size_t bodyFilled_ = 0;  // bytes of a Content-Length body in body_ so far
  std::string headCopy_;
  bool continueDue_ = false;
  ErrorReply refusal_;
  bool refusalIsCrossOrigin_ = false;
  HeadFieldScan scan_;
  std::size_t skimmed_ = 0;
};

}  // namespace quillbox::core
