// All socket I/O of the program lives in this file: the acceptor, the event loops, and the
// state machine that serves one connection.
#include "core/http/server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/http/console_log.hpp"
#include "core/http/cross_origin.hpp"
#include "core/http/dispatch.hpp"
#include "core/http/request_reader.hpp"
#include "core/http/request_target.hpp"
#include "core/http/response_writer.hpp"
#include "core/http/server_settings.hpp"
#include "core/http/shared_text.hpp"
#include "core/http/spare_buffers.hpp"
#include "core/layers/log_batch.hpp"
#include "core/text/http_date.hpp"
#include "platform/listener_socket.hpp"
#include "platform/process.hpp"
#include "platform/send_file.hpp"

namespace quillbox::core {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
// Sockets and timers bound to their loop's own executor type: no type-erased executor on every
// operation.
using LoopExecutor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, LoopExecutor>;
using Timer =
    asio::basic_waitable_timer<std::chrono::steady_clock,
                               asio::wait_traits<std::chrono::steady_clock>, LoopExecutor>;

namespace {

// After an error reply the client may still be sending; reading a little longer lets it see
// the reply instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 8 * 1024 * 1024;
// Bodies up to this size are copied behind the head; larger ones go out as a second buffer.
constexpr std::size_t kInlineBodyLimit = 16 * 1024;
// Replies to pipelined requests are gathered into one write up to this size.
constexpr std::size_t kGatherLimit = 64 * 1024;
// Reply buffers that grew past this are given back after the request.
constexpr std::size_t kKeepCapacity = 256 * 1024;
// Larger body buffers go to the server's spares, up to this many bytes in all.
constexpr std::size_t kSpareBodyBytes = 64 * 1024 * 1024;
// Exchanges a loop keeps for its connections' next requests; more are freed.
constexpr std::size_t kSpareExchanges = 64;
// Room for the one operation a connection has outstanding at a time (a readiness wait, a read,
// a write, a hop through the loop). Larger or second ones come from the heap.
constexpr std::size_t kHandlerMemorySize = 192;
// Waits for other replies of the same turn that found none, in a row, after which a loop
// counts as quiet; a quiet loop waits only every kRetryEvery-th time, to notice when it is busy
// again.
constexpr unsigned kLonelyLimit = 4;
constexpr unsigned kRetryEvery = 32;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// The queue of connections the kernel has completed and accept has not taken yet. SOMAXCONN,
// the default, is 128 in the headers of macOS and musl (4096 in glibc's), which a burst of new
// clients overflows; each dropped handshake costs its client a second. The kernel caps the
// value at its own limit (net.core.somaxconn on Linux, kern.ipc.somaxconn on macOS). Windows
// takes its own SOMAXCONN as "as long as the system allows", so that one is kept.
constexpr int kListenBacklog = std::max(asio::socket_base::max_listen_connections, 4096);

// GET, HEAD and OPTIONS are answered from memory, the open-file cache or one open of a stored
// file (a download), as quick as a cache miss; the other attachment endpoints read and write
// the disk.
bool waitsOnFiles(const Request& request) {
  return request.method != "GET" && request.method != "HEAD" && request.method != "OPTIONS";
}

bool wouldBlock(const error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

// A connection or the accept loop ended by an exception (the pipeline catches its own, so
// this is the I/O code itself, for example a failed allocation): that one connection is gone,
// the server goes on, and standard error says why.
void reportEscapedException(const std::exception_ptr& escaped) {
  if (!escaped) return;
  try {
    std::rethrow_exception(escaped);
  } catch (const std::exception& e) {
    writeStderrLine(std::string("connection ended by an exception: ") + e.what());
  } catch (...) {
    writeStderrLine("connection ended by an exception");
  }
}

// The memory of a connection's outstanding operation, reused from one operation to the next
// instead of a heap block each time.
class HandlerMemory {
 public:
  HandlerMemory() = default;
  HandlerMemory(const HandlerMemory&) = delete;
  HandlerMemory& operator=(const HandlerMemory&) = delete;

  void* allocate(std::size_t size) {
    if (!inUse_ && size <= sizeof storage_) {
      inUse_ = true;
      return storage_;
    }
    return ::operator new(size);
  }
  void deallocate(void* pointer) {
    if (pointer == storage_) {
      inUse_ = false;
    } else {
      ::operator delete(pointer);
    }
  }

 private:
  alignas(std::max_align_t) unsigned char storage_[kHandlerMemorySize];
  bool inUse_ = false;
};

// The allocator that the event loop finds on a connection's handlers.
template <typename T>
class HandlerAllocator {
 public:
  using value_type = T;
  explicit HandlerAllocator(HandlerMemory& memory) noexcept : memory_(&memory) {}
  template <typename U>
  HandlerAllocator(const HandlerAllocator<U>& other) noexcept : memory_(other.memory_) {}

  T* allocate(std::size_t count) { return static_cast<T*>(memory_->allocate(sizeof(T) * count)); }
  void deallocate(T* pointer, std::size_t) noexcept { memory_->deallocate(pointer); }
  template <typename U>
  bool operator==(const HandlerAllocator<U>& other) const noexcept {
    return memory_ == other.memory_;
  }

 private:
  template <typename>
  friend class HandlerAllocator;
  HandlerMemory* memory_;
};

}  // namespace

// What one request needs while it is read, served and answered: the read buffer and parser, the
// request context and the reply buffer. An idle connection holds none: it takes one from its
// loop when bytes arrive and gives it back once its replies are sent and nothing more is
// buffered.
struct Exchange {
  Exchange(SpareBuffers* spareBodies, bool maskCredentials)
      : reader(spareBodies, maskCredentials) {}

  RequestReader reader;
  RequestContext ctx;
  std::string out;
  // The reply in progress.
  bool close = false;
  std::string_view body;  // a body sent as a second buffer behind the head
  std::uint64_t fileOffset = 0;
  std::uint64_t fileRemaining = 0;
  std::exception_ptr escaped;  // from a handler run on the file pool
};

class Connection;

// One event loop: its io_context, run by one thread, and what its connections share.
struct EventLoop {
  // Only this loop's thread registers sockets with it and does I/O on them, so the per-socket
  // locks are left out; other threads still hand it connections and finished file work, which
  // keeps the scheduler's own lock.
  asio::io_context context{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  // Lines of this loop's requests whose replies have not been sent yet.
  LogBatch logBatch;
  // Connections this loop serves, linked through themselves; only its thread touches them.
  Connection* connections = nullptr;
  std::size_t connectionCount = 0;
  // Waits for other replies of the same turn in a row that found none; after a few, the
  // connections rarely meet and waiting only costs a trip through the loop, so it is tried
  // only now and then.
  unsigned lonelyWaits = 0;
  unsigned skippedWaits = 0;
  std::vector<std::unique_ptr<Exchange>> spareExchanges;
  // Connections whose replies wait for the end of this turn, when the turn's log lines go out
  // in one write; one end of turn is posted for all of them.
  std::vector<Connection*> turnWaiters;
  std::vector<Connection*> turnEnding;
  std::size_t heldAtTurnStart = 0;

  // Whether the other connections of this loop have work in the same turns.
  bool busy() const { return connectionCount > 1 && lonelyWaits < kLonelyLimit; }

  std::unique_ptr<Exchange> takeExchange(SpareBuffers& spareBodies, bool maskCredentials) {
    if (spareExchanges.empty()) {
      return std::make_unique<Exchange>(&spareBodies, maskCredentials);
    }
    std::unique_ptr<Exchange> exchange = std::move(spareExchanges.back());
    spareExchanges.pop_back();
    return exchange;
  }

  void giveExchange(std::unique_ptr<Exchange> exchange) {
    // A reply's file slice would keep its file open; the rest is reset by the next request.
    exchange->ctx.response.clearBody();
    exchange->reader.clear();
    exchange->escaped = nullptr;
    exchange->out.clear();
    if (exchange->out.capacity() > kKeepCapacity) std::string().swap(exchange->out);
    if (spareExchanges.size() < kSpareExchanges) spareExchanges.push_back(std::move(exchange));
  }

  // Ends every connection (the server is stopping): their operations end, then they do.
  void closeAll();
  // Joins the end of this turn: log lines first, then each waiting connection goes on.
  void waitForTurnEnd(Connection& connection);
  void endTurn();
};

struct Server::Impl {
  struct Task {
    std::chrono::milliseconds interval;
    std::function<void()> run;
  };

  Impl(const RouteTable& routes, unsigned threads, std::size_t connectionLimit)
      : table(routes), maxConnections(connectionLimit) {
    unsigned count = threads ? threads : platform::usableProcessorCount();
    for (unsigned i = 0; i < count; ++i)
      workers.push_back(std::make_unique<EventLoop>());
    refreshDate();
  }

  void refreshDate() { date.store(formatHttpDate(std::time(nullptr))); }

  EventLoop& nextWorker() { return *workers[nextWorkerIndex++ % workers.size()]; }

  void startTimer(const Task& task) {
    timers.emplace_back(acceptContext);
    armTimer(timers.back(), task);
  }

  void armTimer(asio::steady_timer& timer, const Task& task) {
    timer.expires_after(task.interval);
    timer.async_wait([this, &timer, task](error_code ec) {
      if (ec) return;
      task.run();
      armTimer(timer, task);
    });
  }

  const RouteTable& table;
  const std::size_t maxConnections;
  // Set before serving: refusals of unreadable heads mask the credentials they would show.
  bool maskCredentials = false;
  // Declared before the acceptor's loop so that they outlive it: the accepting thread posts new
  // connections to them.
  std::vector<std::unique_ptr<EventLoop>> workers;
  asio::io_context acceptContext{1};
  tcp::acceptor acceptor{acceptContext};
  asio::steady_timer acceptPause{acceptContext};
  std::size_t nextWorkerIndex = 0;
  std::atomic<std::size_t> connections{0};
  SharedFixedText<kHttpDateLength> date;
  SpareBuffers spareBodies{kSpareBodyBytes};
  std::vector<Task> tasks;
  std::list<asio::steady_timer> timers;
  std::optional<std::string> failure;
  std::atomic<bool> stopping{false};
  // Requests whose handlers wait on the disk (uploads, listings, deletions) run here, so an
  // event loop never stalls on a slow file system while its other connections wait. The disk
  // mostly waits rather than computes, so there are more of these threads than processors.
  asio::thread_pool filePool{std::clamp(4 * platform::usableProcessorCount(), 4u, 64u)};
};

namespace {

RequestReader::ReadFailure readFailureOf(const error_code& ec) {
  if (ec == asio::error::eof) return RequestReader::ReadFailure::endOfStream;
  if (ec == asio::error::connection_reset) return RequestReader::ReadFailure::reset;
  if (ec == asio::error::timed_out) return RequestReader::ReadFailure::timedOut;
  return RequestReader::ReadFailure::other;
}

}  // namespace

// One connection, as a small state machine driven by completion handlers: wait until bytes
// arrive, read and parse a request, dispatch it, send the reply, and wait again. Each step
// that waits names the step that follows; at most one operation is outstanding, except while
// lingering after a refusal (a read and a timer). The connection deletes itself once it is
// closed and nothing of it is outstanding.
class Connection {
 public:
  Connection(Socket socket, Server::Impl& server, EventLoop& loop)
      : socket_(std::move(socket)), server_(server), loop_(loop) {}

  void start();
  // Closes the socket; the connection is deleted once its outstanding operations are done.
  void finish();
  // Deletes a connection whose last operation will never complete (the file pool was stopped).
  void discard() { destroy(); }
  Connection* nextInLoop() const { return next_; }
  // The end of the turn that the connection waited for (EventLoop::waitForTurnEnd).
  void turnEnded() { resume(afterTurn_, {}, 0); }

 private:
  using Step = void (Connection::*)(const error_code&, std::size_t);

  // The completion handler of every operation: the step to run, with the connection's own
  // handler memory.
  struct Resume {
    using allocator_type = HandlerAllocator<void>;

    Connection* connection;
    Step step;

    allocator_type get_allocator() const noexcept {
      return allocator_type(connection->handlerMemory_);
    }
    void operator()(const error_code& ec = {}, std::size_t count = 0) const {
      connection->resume(step, ec, count);
    }
  };

  Resume next(Step step) {
    ++pending_;
    return Resume{this, step};
  }
  void resume(Step step, const error_code& ec, std::size_t count);
  void destroy();

  RequestReader& reader() { return exchange_->reader; }
  RequestContext& ctx() { return exchange_->ctx; }
  std::string& out() { return exchange_->out; }

  // Reading a request.
  void awaitRequest();
  void onReadable(const error_code& ec, std::size_t);
  void beginRequest();
  void advanceRequest();
  // One non-blocking read into the reader's space: whether bytes came (and were handed over);
  // false when a wait was started or the read failed (and was answered).
  bool readNow();
  void readAfterFlush(const error_code& ec, std::size_t);
  void onMoreReadable(const error_code& ec, std::size_t);
  // Where the reader stopped short of a request: a refusal to send, or the end.
  void endReading(RequestReader::Step step);

  // Serving it.
  void serveRequest();
  void onDispatched(const error_code& ec, std::size_t);
  void reply();
  void writeBody();
  void afterReply(const error_code& ec = {}, std::size_t = 0);
  void afterReplyFlushed(const error_code& ec, std::size_t);
  void readAfterTurn(const error_code& ec, std::size_t);
  void closeAfterFlush(const error_code& ec, std::size_t);

  // Sending.
  // Hands the log lines of replies about to be sent to the output, then runs then. With other
  // connections on this loop it first lets them reach the same point, so that the lines of all
  // replies of this turn go out in one write.
  void writeLogLinesThen(Step then);
  bool waitForTurnFirst();
  // Sends out(), log lines first, then runs then.
  void flush(Step then);
  void flushWrite(const error_code& ec, std::size_t);
  void flushDone(const error_code& ec, std::size_t);
  // As much of buffers as the socket takes now; advances buffers past it. False on failure.
  template <typename Buffers>
  bool sendNow(Buffers& buffers);
  void sendHeadAndBody(const error_code& ec, std::size_t);
  void onHeadAndBodySent(const error_code& ec, std::size_t);
  void sendFileHead(const error_code& ec, std::size_t);
  void onFileHeadPart(const error_code& ec, std::size_t count);
  void sendFileBody(const error_code& ec, std::size_t);

  // Refusing.
  void sendRefusal();
  void startLinger(const error_code& ec, std::size_t);
  void lingerRead();
  void onLingerRead(const error_code& ec, std::size_t count);
  void onLingerTimeout(const error_code& ec, std::size_t);

  Socket socket_;
  Server::Impl& server_;
  EventLoop& loop_;
  std::unique_ptr<Exchange> exchange_;
  std::unique_ptr<Timer> lingerTimer_;
  std::string peer_;
  HandlerMemory handlerMemory_;
  Connection* prev_ = nullptr;
  Connection* next_ = nullptr;
  Step afterTurn_ = nullptr;
  Step afterFlush_ = nullptr;
  std::size_t drained_ = 0;
  unsigned pending_ = 0;  // operations started whose handlers have not run
  bool closing_ = false;
};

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

void EventLoop::closeAll() {
  for (Connection* connection = connections; connection != nullptr;) {
    Connection* following = connection->nextInLoop();
    connection->finish();
    connection = following;
  }
  // The aborted operations complete, and their connections go with the last of them.
  context.restart();
  while (connections != nullptr && context.run_one_for(std::chrono::milliseconds(50)) > 0) {
  }
  while (connections != nullptr)
    connections->discard();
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
  if (!waitsOnFiles(context.request)) {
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

void EventLoop::waitForTurnEnd(Connection& connection) {
  if (turnWaiters.empty()) {
    heldAtTurnStart = logBatch.size();
    asio::post(context, [this] { endTurn(); });
  }
  turnWaiters.push_back(&connection);
}

void EventLoop::endTurn() {
  // Another connection either added its line or wrote the batch, the first waiter's included.
  bool met = logBatch.size() != heldAtTurnStart;
  lonelyWaits = met ? 0 : lonelyWaits + 1;
  logBatch.flush();
  // Connections that go on to wait again join the next turn's list.
  turnEnding.swap(turnWaiters);
  for (Connection* connection : turnEnding)
    connection->turnEnded();
  turnEnding.clear();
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
  // The fields read before the refusal tell whether a page of another origin sent it.
  letOtherOriginsReadRefusal(context.request.headers, context.response.headers);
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

namespace {

// A client that reset its connection before it was taken: on Windows the accept itself fails
// then, with codes the platform layer knows.
bool clientLeftBeforeAccept(const error_code& ec) {
  return ec == asio::error::connection_reset ||
         (ec.category() == asio::error::get_system_category() &&
          platform::acceptFailedForAGoneClient(ec.value()));
}

// The bare reply past the connection limit.
struct Refusal {
  Socket socket;
  std::string reply;
};

void refuseConnection(std::unique_ptr<Refusal> refusal, Server::Impl& server) {
  char date[kHttpDateLength];
  server.date.load(date);
  Refusal& sending = *refusal;
  sending.reply = overloadReply(std::string_view(date, sizeof date));
  asio::async_write(sending.socket, asio::buffer(sending.reply),
                    [refusal = std::move(refusal)](const error_code&, std::size_t) {
                      error_code ignored;
                      refusal->socket.shutdown(Socket::shutdown_send, ignored);
                      refusal->socket.close(ignored);
                    });
}

// An accepted connection on its way to its loop, as the system's handle of its socket: no loop
// knows it yet. Closed should the loop never take it.
class HandedOverSocket {
 public:
  explicit HandedOverSocket(Socket::native_handle_type handle) : handle_(handle) {}
  HandedOverSocket(HandedOverSocket&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  HandedOverSocket(const HandedOverSocket&) = delete;
  HandedOverSocket& operator=(const HandedOverSocket&) = delete;
  HandedOverSocket& operator=(HandedOverSocket&&) = delete;
  ~HandedOverSocket() {
    if (handle_) platform::closeSocket(static_cast<std::intptr_t>(*handle_));
  }

  Socket::native_handle_type handle() const { return *handle_; }
  void taken() { handle_.reset(); }

 private:
  std::optional<Socket::native_handle_type> handle_;
};

// Gives an accepted connection to its loop. Only the loop's own thread may register a socket
// with a reactor that runs without per-socket locks: the registration fills bookkeeping that the
// reactor recycles from closed sockets, which the loop's thread may still be reading for a
// readiness event that came in before the close. There the socket was accepted on the
// accepting thread's own loop; it is let go of there and registered again by its loop. Where
// any thread may register one (platform::kLoopsRegisterSocketsFromAnyThread), it was accepted
// straight into its loop.
void handOver(Server::Impl& server, EventLoop& loop, Socket accepted) {
  server.connections.fetch_add(1, std::memory_order_relaxed);
  if constexpr (platform::kLoopsRegisterSocketsFromAnyThread) {
    asio::post(loop.context, [&server, &loop, socket = std::move(accepted)]() mutable {
      if (server.stopping) {
        server.connections.fetch_sub(1, std::memory_order_relaxed);
        return;
      }
      (new Connection(std::move(socket), server, loop))->start();
    });
    return;
  }
  error_code ec;
  Socket::native_handle_type released = accepted.release(ec);
  if (ec) {
    server.connections.fetch_sub(1, std::memory_order_relaxed);
    return;  // still open: closed with the socket object
  }
  asio::post(loop.context, [&server, &loop, handedOver = HandedOverSocket(released)]() mutable {
    error_code assignFailure;
    Socket socket(loop.context);
    if (!server.stopping) socket.assign(tcp::v4(), handedOver.handle(), assignFailure);
    if (server.stopping || assignFailure) {
      server.connections.fetch_sub(1, std::memory_order_relaxed);
      return;
    }
    handedOver.taken();
    (new Connection(std::move(socket), server, loop))->start();
  });
}

// Accept failures that say nothing about the listener itself: the next accept may work.
bool isTransientAcceptError(const error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::interrupted ||
         ec == asio::error::try_again || ec == asio::error::would_block ||
         ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::no_permission ||
         ec == boost::system::errc::protocol_error ||
         ec == boost::system::errc::too_many_files_open_in_system || clientLeftBeforeAccept(ec);
}

void acceptNext(Server::Impl& server);

void acceptAfterPause(Server::Impl& server, std::chrono::milliseconds pause) {
  server.acceptPause.expires_after(pause);
  server.acceptPause.async_wait([&server](const error_code& ec) {
    if (!ec) acceptNext(server);
  });
}

void onAccepted(Server::Impl& server, EventLoop& loop, const error_code& ec, Socket socket) {
  if (ec) {
    if (server.stopping) return;
    if (ec == asio::error::timed_out) return acceptAfterPause(server, std::chrono::seconds(1));
    // Out of descriptors or memory: give connections a moment to finish.
    if (isTransientAcceptError(ec)) {
      return acceptAfterPause(server, std::chrono::milliseconds(100));
    }
    server.failure = ec.message();
    server.acceptContext.stop();
    return;
  }
  if (server.connections.load(std::memory_order_relaxed) >= server.maxConnections) {
    // Sent on the loop the socket was accepted into, the only thread that does its I/O.
    LoopExecutor socketLoop = socket.get_executor();
    asio::post(
        socketLoop,
        [&server, refusal = std::make_unique<Refusal>(Refusal{std::move(socket), {}})]() mutable {
          refuseConnection(std::move(refusal), server);
        });
  } else {
    handOver(server, loop, std::move(socket));
  }
  acceptNext(server);
}

void acceptNext(Server::Impl& server) {
  EventLoop& loop = server.nextWorker();
  asio::io_context& acceptInto =
      platform::kLoopsRegisterSocketsFromAnyThread ? loop.context : server.acceptContext;
  server.acceptor.async_accept(acceptInto, [&server, &loop](const error_code& ec, Socket socket) {
    try {
      onAccepted(server, loop, ec, std::move(socket));
    } catch (...) {
      reportEscapedException(std::current_exception());
      acceptNext(server);
    }
  });
}

}  // namespace

Server::Server(const RouteTable& table, unsigned threads, std::size_t maxConnections)
    : impl_(std::make_unique<Impl>(table, threads, maxConnections)) {}

void Server::maskCredentialsInRefusals() {
  impl_->maskCredentials = true;
}

Server::~Server() {
  stop();
}

std::optional<std::string> Server::listen(std::string_view port) {
  error_code ec;
  tcp::resolver resolver(impl_->acceptContext);
  auto endpoints = resolver.resolve(tcp::v4(), "", std::string(port), tcp::resolver::passive, ec);
  if (ec) return ec.message();
  if (endpoints.empty()) return std::string("no address to listen on");
  tcp::endpoint endpoint = endpoints.begin()->endpoint();
  tcp::acceptor& acceptor = impl_->acceptor;
  acceptor.open(tcp::v4(), ec);
  if (ec) return ec.message();
  platform::setListenerAddressOptions(static_cast<std::intptr_t>(acceptor.native_handle()));
  acceptor.bind(endpoint, ec);
  if (ec) return ec.message();
  acceptor.listen(kListenBacklog, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

unsigned short Server::boundPort() const {
  error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

void Server::every(std::chrono::milliseconds interval, std::function<void()> task) {
  impl_->tasks.push_back({interval, std::move(task)});
}

std::optional<std::string> Server::serve() {
  Impl& impl = *impl_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::vector<std::thread> threads;
  for (auto& worker : impl.workers) {
    guards.push_back(asio::make_work_guard(worker->context));
    threads.emplace_back([&worker] { worker->context.run(); });
  }
  impl.startTimer({std::chrono::seconds(1), [&impl] { impl.refreshDate(); }});
  impl.startTimer({std::chrono::seconds(1), [&impl] { impl.spareBodies.releaseUnused(); }});
  for (const Impl::Task& task : impl.tasks)
    impl.startTimer(task);
  acceptNext(impl);
  impl.acceptContext.run();
  impl.filePool.stop();
  impl.filePool.join();
  for (auto& guard : guards)
    guard.reset();
  for (auto& worker : impl.workers)
    worker->context.stop();
  for (auto& thread : threads)
    thread.join();
  for (auto& worker : impl.workers)
    worker->closeAll();
  return impl.failure;
}

void Server::stop() {
  impl_->stopping = true;
  impl_->acceptContext.stop();
}

}  // namespace quillbox::core
