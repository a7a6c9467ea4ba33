#include "core/http/connection.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/http/cross_origin.hpp"
#include "core/http/dispatch.hpp"
#include "core/http/response_writer.hpp"
#include "core/http/server_impl.hpp"
#include "core/text/http_date.hpp"
#include "platform/send_file.hpp"

namespace quillbox::core {

namespace {

// After an error reply the client may still be sending; reading a little longer lets it see
// the reply instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 8 * 1024 * 1024;
// Bodies up to this size are copied behind the head; larger ones go out as a second buffer.
constexpr std::size_t kInlineBodyLimit = 16 * 1024;
// Replies to pipelined requests are gathered into one write up to this size.
constexpr std::size_t kGatherLimit = 64 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// GET, HEAD and OPTIONS are answered from memory, the open-file cache or one open of a stored
// file (a download), as quick as a cache miss; the other attachment endpoints read and write
// the disk.
bool waitsOnFiles(const Request& request) {
  return request.method != "GET" && request.method != "HEAD" && request.method != "OPTIONS";
}

bool wouldBlock(const error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

RequestReader::ReadFailure readFailureOf(const error_code& ec) {
  if (ec == asio::error::eof) return RequestReader::ReadFailure::endOfStream;
  if (ec == asio::error::connection_reset) return RequestReader::ReadFailure::reset;
  if (ec == asio::error::timed_out) return RequestReader::ReadFailure::timedOut;
  return RequestReader::ReadFailure::other;
}

}  // namespace

void Connection::resume(Step step, const error_code& ec, std::size_t count) {
  --pending_;
  if (closing_) {
    if (pending_ == 0) destroy();
    return;
  }
  try {
    (this->*step)(ec, count);
  } catch (...) {
    reportEscapedException(std::current_exception());
    finish();
  }
}

void Connection::start() {
  loop_.connectionCount++;
  next_ = loop_.connections;
  if (next_) next_->prev_ = this;
  loop_.connections = this;
  error_code ec;
  socket_.set_option(tcp::no_delay(true), ec);
  // Non-blocking for the program's own calls too: reads and replies are first tried directly.
  socket_.non_blocking(true, ec);
  tcp::endpoint remote = socket_.remote_endpoint(ec);
  peer_ = ec ? std::string("0.0.0.0") : remote.address().to_string();
  awaitRequest();
}

void Connection::finish() {
  if (closing_) return;
  closing_ = true;
  error_code ignored;
  socket_.close(ignored);
  if (lingerTimer_) lingerTimer_->cancel();
  if (pending_ == 0) destroy();
}

void Connection::destroy() {
  if (exchange_) loop_.giveExchange(std::move(exchange_));
  if (prev_) {
    prev_->next_ = next_;
  } else {
    loop_.connections = next_;
  }
  if (next_) next_->prev_ = prev_;
  --loop_.connectionCount;
  server_.connections.fetch_sub(1, std::memory_order_relaxed);
  delete this;
}

void Connection::awaitRequest() {
  // Between requests the connection holds no buffers: they are taken when bytes arrive.
  if (exchange_) loop_.giveExchange(std::move(exchange_));
  socket_.async_wait(Socket::wait_read, next(&Connection::onReadable));
}

void Connection::onReadable(const error_code& ec, std::size_t) {
  if (ec) return finish();
  exchange_ = loop_.takeExchange(server_.spareBodies, server_.maskCredentials);
  beginRequest();
}

void Connection::beginRequest() {
  ctx().reset();
  reader().start(ctx().request);
  advanceRequest();
}

void Connection::advanceRequest() {
  for (;;) {
    RequestReader::Step step = reader().advance();
    if (reader().takeContinue()) out().append(kContinue);
    if (step == RequestReader::Step::ready) {
      ctx().request.peerAddress = peer_;
      return serveRequest();
    }
    if (step != RequestReader::Step::needMore) return endReading(step);
    // Replies to requests already read, and a due "100 Continue", go out before waiting.
    if (!out().empty()) return flush(&Connection::readAfterFlush);
    if (!readNow()) return;
  }
}

bool Connection::readNow() {
  std::span<char> space = reader().space();
  error_code ec;
  std::size_t n = socket_.read_some(asio::buffer(space.data(), space.size()), ec);
  if (!ec) {
    reader().received(n);
    return true;
  }
  if (wouldBlock(ec)) {
    socket_.async_wait(Socket::wait_read, next(&Connection::onMoreReadable));
    return false;
  }
  endReading(reader().readFailed(readFailureOf(ec)));
  return false;
}

void Connection::readAfterFlush(const error_code&, std::size_t) {
  if (readNow()) advanceRequest();
}

void Connection::onMoreReadable(const error_code& ec, std::size_t) {
  if (ec) return endReading(reader().readFailed(readFailureOf(ec)));
  if (readNow()) advanceRequest();
}

void Connection::endReading(RequestReader::Step step) {
  if (step == RequestReader::Step::refused) return sendRefusal();
  finish();
}

void Connection::serveRequest() {
  RequestContext& context = ctx();
  context.metrics = loop_.metrics;
  if (!waitsOnFiles(context.request) && !server_.table.runsOnFilePool(context.request.path)) {
    context.logBatch = &loop_.logBatch;
    dispatch(server_.table, context);
    return reply();
  }
  // A pool thread writes this line itself; the lines of earlier replies go first, so that the
  // connection's lines stay in order.
  loop_.logBatch.flush();
  context.logBatch = nullptr;
  asio::post(server_.filePool, [this, resumed = next(&Connection::onDispatched)] {
    try {
      dispatch(server_.table, ctx());
    } catch (...) {
      exchange_->escaped = std::current_exception();
    }
    asio::post(loop_.context, resumed);
  });
}

void Connection::onDispatched(const error_code&, std::size_t) {
  if (exchange_->escaped) {
    reportEscapedException(exchange_->escaped);
    return finish();
  }
  reply();
}

void Connection::reply() {
  Request& request = ctx().request;
  const RequestParser& parser = reader().parser();
  Framing framing;
  framing.headRequest = request.method == "HEAD";
  // An HTTP/1.0 message with a transfer coding has framing its sender may not share: answer
  // it, then close.
  framing.close = !parser.keep_alive() || (request.version == 10 && parser.sawTransferEncoding());
  framing.keepAliveHeader = request.version == 10 && !framing.close;
  exchange_->close = framing.close;
  char date[kHttpDateLength];
  server_.date.load(date);
  if (appendResponseHead(out(), ctx().response, framing, std::string_view(date, sizeof date))) {
    return writeBody();
  }
  afterReply();
}

void Connection::writeBody() {
  Response& response = ctx().response;
  std::string_view bytes = response.body;
  if (response.file && response.file->contents) {
    bytes = std::string_view(*response.file->contents)
                .substr(static_cast<std::size_t>(response.file->offset),
                        static_cast<std::size_t>(response.file->length));
  }
  if (response.file && !response.file->contents) {
    return writeLogLinesThen(&Connection::sendFileHead);
  }
  if (bytes.size() <= kInlineBodyLimit) {
    out().append(bytes);
    return afterReply();
  }
  exchange_->body = bytes;
  writeLogLinesThen(&Connection::sendHeadAndBody);
}

void Connection::afterReply(const error_code&, std::size_t) {
  if (exchange_->close) return flush(&Connection::closeAfterFlush);
  if (reader().hasBuffered() && out().size() < kGatherLimit) {
    // The next pipelined request is already here: its reply joins this one's.
    return beginRequest();
  }
  flush(&Connection::afterReplyFlushed);
}

void Connection::afterReplyFlushed(const error_code&, std::size_t) {
  if (reader().hasBuffered()) return beginRequest();
  // The client cannot have sent its next request yet, so a read now would find nothing. On a
  // busy loop, the other connections' work of this turn gives it the time to: one read then
  // saves the wait's trip through the loop.
  if (loop_.busy()) {
    afterTurn_ = &Connection::readAfterTurn;
    ++pending_;
    return loop_.waitForTurnEnd(*this);
  }
  awaitRequest();
}

void Connection::readAfterTurn(const error_code&, std::size_t) {
  std::span<char> space = reader().space();
  error_code ec;
  std::size_t n = socket_.read_some(asio::buffer(space.data(), space.size()), ec);
  if (!ec) {
    reader().received(n);
    return beginRequest();
  }
  if (wouldBlock(ec)) return awaitRequest();
  ctx().reset();
  reader().start(ctx().request);
  endReading(reader().readFailed(readFailureOf(ec)));
}

void Connection::closeAfterFlush(const error_code&, std::size_t) {
  error_code ignored;
  socket_.shutdown(Socket::shutdown_send, ignored);
  finish();
}

bool Connection::waitForTurnFirst() {
  if (loop_.busy()) return true;
  return loop_.connectionCount > 1 && ++loop_.skippedWaits % kRetryEvery == 0;
}

void Connection::writeLogLinesThen(Step then) {
  LogBatch& batch = loop_.logBatch;
  if (!batch.empty() && waitForTurnFirst()) {
    afterTurn_ = then;
    ++pending_;
    loop_.waitForTurnEnd(*this);
    return;
  }
  batch.flush();
  (this->*then)({}, 0);
}

void Connection::flush(Step then) {
  if (out().empty()) return (this->*then)({}, 0);
  afterFlush_ = then;
  writeLogLinesThen(&Connection::flushWrite);
}

template <typename Buffers>
bool Connection::sendNow(Buffers& buffers) {
  // The socket is non-blocking: a reply that fits the send buffer leaves without a trip
  // through the event loop.
  error_code ec;
  std::size_t sent = socket_.write_some(buffers, ec);
  if (wouldBlock(ec)) return true;
  if (ec) return false;
  if constexpr (std::is_same_v<Buffers, asio::const_buffer>) {
    buffers += sent;
  } else {
    for (asio::const_buffer& part : buffers) {
      std::size_t drop = std::min(sent, part.size());
      part += drop;
      sent -= drop;
    }
  }
  return true;
}

void Connection::flushWrite(const error_code&, std::size_t) {
  // One plain buffer, not a sequence of one, so that it goes out by send rather than sendmsg.
  asio::const_buffer buffer = asio::buffer(out());
  if (!sendNow(buffer)) return finish();
  if (buffer.size() == 0) return flushDone({}, 0);
  asio::async_write(socket_, buffer, next(&Connection::flushDone));
}

void Connection::flushDone(const error_code& ec, std::size_t) {
  if (ec) return finish();
  out().clear();
  if (out().capacity() > kKeepCapacity) std::string().swap(out());
  (this->*afterFlush_)({}, 0);
}

void Connection::sendHeadAndBody(const error_code&, std::size_t) {
  std::array<asio::const_buffer, 2> buffers{asio::buffer(out()), asio::buffer(exchange_->body)};
  if (!sendNow(buffers)) return finish();
  if (asio::buffer_size(buffers) == 0) return onHeadAndBodySent({}, 0);
  asio::async_write(socket_, buffers, next(&Connection::onHeadAndBodySent));
}

void Connection::onHeadAndBodySent(const error_code& ec, std::size_t) {
  if (ec) return finish();
  out().clear();
  afterReply();
}

void Connection::sendFileHead(const error_code&, std::size_t) {
  // The head goes out marked as having more behind it, so the kernel can put it in one
  // segment with the file's first bytes.
  while (!out().empty()) {
    error_code ec;
    std::size_t n = socket_.send(asio::buffer(out()), platform::kMoreToSendFlag, ec);
    if (wouldBlock(ec)) {
      socket_.async_send(asio::buffer(out()), platform::kMoreToSendFlag,
                         next(&Connection::onFileHeadPart));
      return;
    }
    if (ec) return finish();
    out().erase(0, n);
  }
  const FileSlice& slice = *ctx().response.file;
  exchange_->fileOffset = slice.offset;
  exchange_->fileRemaining = slice.length;
  sendFileBody({}, 0);
}

void Connection::onFileHeadPart(const error_code& ec, std::size_t count) {
  if (ec) return finish();
  out().erase(0, count);
  sendFileHead({}, 0);
}

void Connection::sendFileBody(const error_code& ec, std::size_t) {
  if (ec) return finish();
  const FileSlice& slice = *ctx().response.file;
  Exchange& exchange = *exchange_;
  while (exchange.fileRemaining > 0) {
    std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(exchange.fileRemaining, 1u << 30));
    platform::SendFileResult sent = platform::sendFileChunk(
        socket_.native_handle(), slice.file->nativeHandle(), exchange.fileOffset, chunk);
    if (sent.failed) return finish();
    if (sent.wouldBlock) {
      socket_.async_wait(Socket::wait_write, next(&Connection::sendFileBody));
      return;
    }
    exchange.fileOffset += sent.sent;
    exchange.fileRemaining -= sent.sent;
  }
  afterReply();
}

void Connection::sendRefusal() {
  RequestContext& context = ctx();
  ErrorReply refusal = reader().refusal();
  context.response.reset();
  writeErrorReply(context, refusal);
  letOtherOriginsReadRefusal(reader().refusalIsCrossOrigin(), context.response.headers);
  Framing framing;
  framing.close = true;
  framing.headRequest = context.request.method == "HEAD";
  char date[kHttpDateLength];
  server_.date.load(date);
  if (appendResponseHead(out(), context.response, framing, std::string_view(date, sizeof date))) {
    out().append(context.response.body);
  }
  flush(&Connection::startLinger);
}

void Connection::startLinger(const error_code&, std::size_t) {
  error_code ignored;
  socket_.shutdown(Socket::shutdown_send, ignored);
  lingerTimer_ = std::make_unique<Timer>(socket_.get_executor());
  lingerTimer_->expires_after(kLingerTime);
  lingerTimer_->async_wait(next(&Connection::onLingerTimeout));
  lingerRead();
}

void Connection::lingerRead() {
  std::span<char> scratch = reader().scratch();
  socket_.async_read_some(asio::buffer(scratch.data(), scratch.size()),
                          next(&Connection::onLingerRead));
}

void Connection::onLingerRead(const error_code& ec, std::size_t count) {
  drained_ += count;
  if (!ec && drained_ < kLingerBytes) return lingerRead();
  finish();
}

void Connection::onLingerTimeout(const error_code&, std::size_t) {
  finish();
}

}  // namespace quillbox::core
