#include "core/http/request_reader.hpp"

#include <cstring>
#include <utility>

#include "core/http/admission.hpp"
#include "core/http/cross_origin.hpp"
#include "core/http/headers.hpp"
#include "core/http/request_target.hpp"
#include "core/http/spare_buffers.hpp"
#include "core/text/credential_mask.hpp"

namespace quillbox::core {

namespace http = boost::beast::http;
using boost::beast::error_code;

namespace {

// Body buffers that grew past this go back to the spares (or the system) after the request;
// bodies this large are taken from the spares.
constexpr std::size_t kKeepCapacity = 256 * 1024;
// How much of a head over its limit is looked through before it is refused anyway.
constexpr std::size_t kSkimLimit = 64 * 1024;

bool isBlankLineByte(char c) {
  return c == '\r' || c == '\n';
}

}  // namespace

std::optional<ErrorReply> refusalForParseError(const error_code& ec, ParsePlace place,
                                               std::string_view received) {
  if (!ec || ec == http::error::need_more) return std::nullopt;
  if (ec == http::error::header_limit) return errorReplyOf(431);
  if (ec == http::error::body_limit) return errorReplyOf(413);
  if (place == ParsePlace::head)
    return ErrorReply{400, describeHeadFailure(ec.message(), received)};
  return ErrorReply{400, "error when reading request body: " + ec.message()};
}

// A large body's buffer goes back to the spares (or the system) rather than staying with an
// idle connection.
void RequestReader::emptyBody() {
  if (body_.capacity() > kKeepCapacity) {
    if (spareBodies_) {
      spareBodies_->give(std::exchange(body_, {}));
    } else {
      std::string().swap(body_);
    }
  }
  body_.clear();
  bodyFilled_ = 0;
}

void RequestReader::start(Request& request) {
  emptyBody();
  request_ = &request;
  parser_.emplace(request, body_);
  parser_->header_limit(ServerSettings::kHeadLimit);
  parser_->body_limit(ServerSettings::kBodyLimit);
  parser_->eager(false);
  phase_ = Phase::head;
  started_ = false;
  continueDue_ = false;
  headStart_ = begin_;
}

void RequestReader::clear() {
  emptyBody();
  headCopy_.clear();
  request_ = nullptr;
  parser_.reset();
  phase_ = Phase::done;
  begin_ = end_ = headStart_ = 0;
  started_ = false;
  continueDue_ = false;
}

RequestReader::Step RequestReader::advance() {
  switch (phase_) {
    case Phase::head: return readHead();
    case Phase::skimHead: return skimHead();
    case Phase::chunkedBody: return readChunkedBody();
    case Phase::lengthBody:
      if (bodyFilled_ < body_.size()) return Step::needMore;
      request_->body = body_;
      return complete();
    case Phase::done: break;
  }
  return Step::ready;
}

std::string_view RequestReader::describable(std::string_view head) {
  if (!maskCredentials_) return head;
  maskedHead_ = withCredentialsMasked(head);
  return maskedHead_;
}

RequestReader::Step RequestReader::refuse(ErrorReply reply) {
  refusal_ = std::move(reply);
  // The fields read so far are still in the buffer, unless the head was skimmed.
  refusalIsCrossOrigin_ = phase_ == Phase::skimHead ? isCrossOrigin(scan_.origin(), scan_.host())
                                                    : request_ && isCrossOrigin(request_->headers);
  phase_ = Phase::done;
  return Step::refused;
}

RequestReader::Step RequestReader::complete() {
  phase_ = Phase::done;
  Result admitted = admitBody(*request_, !parser_->chunked());
  if (!admitted.ok()) return refuse(admitted.failure());
  return Step::ready;
}

RequestReader::Step RequestReader::readHead() {
  // Blank lines between requests are tolerated, as clients may send one after a body.
  if (!started_) {
    while (begin_ < end_ && isBlankLineByte(buffer_[begin_]))
      ++begin_;
    headStart_ = begin_;
  }
  if (begin_ == end_) return Step::needMore;
  error_code ec;
  // The parser takes the start line and whole fields as they complete, even when it still
  // needs more; what it took stays in the buffer, viewed by the request.
  std::size_t n = parser_->feed(buffer_.data() + begin_, end_ - begin_, ec);
  begin_ += n;
  started_ = started_ || n > 0;
  if (!ec) return startBody();
  std::string_view received(buffer_.data() + headStart_, end_ - headStart_);
  if (ec == http::error::header_limit) return skimRestOfHead();
  if (auto refusal = refusalForParseError(ec, ParsePlace::head, describable(received))) {
    return refuse(std::move(*refusal));
  }
  // The whole buffer holds one unfinished head.
  if (received.size() >= ServerSettings::kHeadLimit) return skimRestOfHead();
  return Step::needMore;
}

RequestReader::Step RequestReader::skimRestOfHead() {
  Request& request = *request_;
  // The buffer is about to be reused: what the refusal's framing reads moves out of it.
  headCopy_.assign(request.method);
  request.method = headCopy_;
  request.target = request.path = request.query = {};
  request.headers.clear();
  scan_ = HeadFieldScan();
  skimmed_ = 0;
  begin_ = headStart_;
  phase_ = Phase::skimHead;
  return skimHead();
}

RequestReader::Step RequestReader::skimHead() {
  std::size_t taken = scan_.feed(std::string_view(buffer_.data() + begin_, end_ - begin_));
  begin_ += taken;
  skimmed_ += taken;
  if (scan_.ended() || skimmed_ >= kSkimLimit) return refuse(errorReplyOf(431));
  return Step::needMore;
}

RequestReader::Step RequestReader::startBody() {
  Request& request = *request_;
  std::size_t headLength = begin_ - headStart_;
  // A head that arrives in one piece passes the parser's own limit.
  if (headLength > ServerSettings::kHeadLimit) return refuse(errorReplyOf(431));
  const char* head = buffer_.data() + headStart_;
  admitTarget(request);

  bool expectContinue = equalsIgnoreCase(request.headers.value("Expect"), "100-continue");
  // A coding other than chunked last would leave the body's end unknown.
  if (parser_->sawTransferEncoding() && !parser_->chunked()) {
    return refuse(ErrorReply{400, describeHeadFailure("unsupported Transfer-Encoding",
                                                      describable({head, headLength}))});
  }
  if (parser_->chunked()) {
    // The chunk data moves through the read buffer, so the head must live elsewhere.
    headCopy_.assign(head, headLength);
    rebaseRequestViews(request, head, headLength, headCopy_.data());
    continueDue_ = expectContinue;
    parser_->eager(true);
    phase_ = Phase::chunkedBody;
    return readChunkedBody();
  }
  std::uint64_t length = parser_->content_length().value_or(0);
  if (length == 0) return complete();
  if (length > ServerSettings::kBodyLimit) return refuse(errorReplyOf(413));
  std::size_t available = end_ - begin_;
  if (available >= length) {
    // The whole body is already buffered: use it where it lies.
    request.body = std::string_view(buffer_.data() + begin_, length);
    begin_ += length;
    return complete();
  }
  continueDue_ = expectContinue;
  if (length > kKeepCapacity && spareBodies_) {
    body_ = spareBodies_->take(static_cast<std::size_t>(length));
  } else {
    body_.resize(length);
  }
  std::memcpy(body_.data(), buffer_.data() + begin_, available);
  bodyFilled_ = available;
  // The head's views stay valid: the rest of the body is read straight into body_, and the
  // buffer is empty for the next request.
  begin_ = end_ = headStart_ = 0;
  phase_ = Phase::lengthBody;
  return Step::needMore;
}

RequestReader::Step RequestReader::readChunkedBody() {
  while (begin_ < end_) {
    error_code ec;
    std::size_t n = parser_->feed(buffer_.data() + begin_, end_ - begin_, ec);
    begin_ += n;
    if (parser_->is_done()) {
      request_->body = body_;
      return complete();
    }
    if (auto refusal = refusalForParseError(ec, ParsePlace::body)) {
      return refuse(std::move(*refusal));
    }
    if (ec == http::error::need_more) {
      // A chunk header or trailer longer than the whole buffer can never complete.
      if (begin_ == 0 && end_ == buffer_.size()) {
        return refuse(ErrorReply{400, "error when reading request body: chunk header too long"});
      }
      break;
    }
    if (n == 0) break;
  }
  if (parser_->is_done()) {
    request_->body = body_;
    return complete();
  }
  return Step::needMore;
}

void RequestReader::compact(std::size_t keepFrom) {
  if (keepFrom == 0) return;
  if (keepFrom == end_) {
    // Nothing to keep, so no view can point at what is kept.
    begin_ = end_ = headStart_ = 0;
    return;
  }
  char* from = buffer_.data() + keepFrom;
  std::memmove(buffer_.data(), from, end_ - keepFrom);
  if (request_) rebaseRequestViews(*request_, from, end_ - keepFrom, buffer_.data());
  end_ -= keepFrom;
  begin_ -= keepFrom;
  headStart_ = headStart_ >= keepFrom ? headStart_ - keepFrom : 0;
}

std::span<char> RequestReader::space() {
  switch (phase_) {
    case Phase::lengthBody: return std::span<char>(body_).subspan(bodyFilled_);
    case Phase::head:
      // The bytes of a head in progress stay: the request views them.
      compact(started_ ? headStart_ : begin_);
      break;
    case Phase::skimHead:
    case Phase::chunkedBody:
    case Phase::done: compact(begin_); break;
  }
  return std::span<char>(buffer_).subspan(end_);
}

void RequestReader::received(std::size_t count) {
  if (phase_ == Phase::lengthBody) {
    bodyFilled_ += count;
  } else {
    end_ += count;
  }
}

RequestReader::Step RequestReader::readFailed(ReadFailure failure) {
  // The client stopped sending the rest of a head over its limit: refused all the same.
  if (phase_ == Phase::skimHead) return refuse(errorReplyOf(431));
  bool inHead = phase_ == Phase::head;
  if (inHead && begin_ == end_ && !started_ &&
      (failure == ReadFailure::endOfStream || failure == ReadFailure::reset)) {
    phase_ = Phase::done;
    return Step::closed;
  }
  switch (failure) {
    case ReadFailure::endOfStream: {
      std::string where =
          inHead ? "error when reading request headers" : "error when reading request body";
      return refuse(ErrorReply{400, where + ": unexpected end of stream"});
    }
    case ReadFailure::timedOut: return refuse(errorReplyOf(408));
    case ReadFailure::reset:
    case ReadFailure::other: break;
  }
  return refuse(errorReplyOf(502));
}

}  // namespace quillbox::core
