// All socket I/O of the program lives in this file: the acceptor, the event loops, and the
// coroutine that serves one connection.
#include "core/http/server.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cstring>
#include <list>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "core/http/console_log.hpp"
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
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// After an error reply the client may still be sending; reading a little longer lets it see
// the reply instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 8 * 1024 * 1024;
// Bodies up to this size are copied behind the head; larger ones go out as a second buffer.
constexpr std::size_t kInlineBodyLimit = 16 * 1024;
// Replies to pipelined requests are gathered into one write up to this size.
constexpr std::size_t kGatherLimit = 64 * 1024;
// Per-connection buffers that grew past this are given back after the request.
constexpr std::size_t kKeepCapacity = 256 * 1024;
// Larger body buffers go to the server's spares, up to this many bytes in all.
constexpr std::size_t kSpareBodyBytes = 64 * 1024 * 1024;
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

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

// GET, HEAD and OPTIONS are answered from memory, the open-file cache or one open of a stored
// file (a download), as quick as a cache miss; the other attachment endpoints read and write
// the disk.
bool waitsOnFiles(const Request& request) {
  return request.method != "GET" && request.method != "HEAD" && request.method != "OPTIONS";
}

}  // namespace

// One event loop: its io_context, run by one thread, and what its connections share.
struct EventLoop {
  // One thread runs it. The per-socket locks stay on: the accepting thread registers each new
  // socket with this loop's reactor, in bookkeeping the reactor recycles from closed sockets,
  // which this loop's thread may still be touching for a readiness event that came in before
  // the close (a data race without them).
  asio::io_context context{1};
  // Lines of this loop's requests whose replies have not been sent yet.
  LogBatch logBatch;
  // Connections this loop serves; only its thread touches it.
  std::size_t connections = 0;
  // Waits for other replies of the same turn in a row that found none; after a few, the
  // connections rarely meet and waiting only costs a trip through the loop, so it is tried
  // only now and then.
  unsigned lonelyWaits = 0;
  unsigned skippedWaits = 0;

  // Whether the other connections of this loop have work in the same turns.
  bool busy() const { return connections > 1 && lonelyWaits < kLonelyLimit; }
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
  // Declared before the acceptor's loop so that they outlive the accept operation, which holds
  // a socket of one of them.
  std::vector<std::unique_ptr<EventLoop>> workers;
  asio::io_context acceptContext{1};
  tcp::acceptor acceptor{acceptContext};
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

// One connection: reads each request whole, dispatches it, writes the reply, and loops.
class Connection {
 public:
  Connection(tcp::socket socket, Server::Impl& server, EventLoop& loop)
      : socket_(std::move(socket)),
        server_(server),
        loop_(loop),
        reader_(&server.spareBodies, server.maskCredentials) {}

  asio::awaitable<void> run();

 private:
  // Reads the next request into ctx_; false once the connection is done (a refusal was sent,
  // or the peer is gone).
  asio::awaitable<bool> readRequest();
  asio::awaitable<bool> flush();
  asio::awaitable<bool> writeBody();
  // Hands the log lines of replies about to be sent to the output first. With other
  // connections on this loop it first lets them reach the same point, so that the lines of
  // all replies of this turn go out in one write.
  asio::awaitable<void> writeLogLines();
  // The two halves of writeLogLines, for the callers that avoid a coroutine of their own on
  // the path taken for nearly every reply: whether to wait for the turn's other replies first,
  // and what the wait found.
  bool waitForTurnFirst();
  void afterTurnWait(std::size_t heldBefore);
  // Sends all of buffers (a std::array of const_buffer): at once while the socket takes them,
  // the rest through the event loop.
  template <typename Buffers>
  asio::awaitable<bool> send(Buffers buffers);
  // As much of buffers as the socket takes now; advances buffers past it. False on failure.
  template <typename Buffers>
  bool sendNow(Buffers& buffers);
  // Sends refusal_ as an error reply and closes. The failure is a member rather than an
  // argument so that no temporary lives across the suspension.
  asio::awaitable<void> sendRefusal();
  asio::awaitable<void> linger();

  tcp::socket socket_;
  Server::Impl& server_;
  EventLoop& loop_;
  RequestReader reader_;
  std::string out_;
  std::string peer_;
  RequestContext ctx_;
  ErrorReply refusal_;
};

RequestReader::ReadFailure readFailureOf(const error_code& ec) {
  if (ec == asio::error::eof) return RequestReader::ReadFailure::endOfStream;
  if (ec == asio::error::connection_reset) return RequestReader::ReadFailure::reset;
  if (ec == asio::error::timed_out) return RequestReader::ReadFailure::timedOut;
  return RequestReader::ReadFailure::other;
}

asio::awaitable<bool> Connection::readRequest() {
  reader_.start(ctx_.request);
  for (;;) {
    RequestReader::Step step = reader_.advance();
    if (reader_.takeContinue()) out_.append(kContinue);
    if (step == RequestReader::Step::ready) break;
    if (step == RequestReader::Step::needMore) {
      // Replies to requests already read, and a due "100 Continue", go out before waiting.
      if (!co_await flush()) co_return false;
      std::span<char> space = reader_.space();
      auto [ec, n] =
          co_await socket_.async_read_some(asio::buffer(space.data(), space.size()), kUseTuple);
      if (!ec) {
        reader_.received(n);
        continue;
      }
      step = reader_.readFailed(readFailureOf(ec));
    }
    if (step == RequestReader::Step::refused) {
      refusal_ = reader_.refusal();
      co_await sendRefusal();
    }
    co_return false;
  }
  ctx_.request.peerAddress = peer_;
  co_return true;
}

bool Connection::waitForTurnFirst() {
  if (loop_.busy()) return true;
  return loop_.connections > 1 && ++loop_.skippedWaits % kRetryEvery == 0;
}

void Connection::afterTurnWait(std::size_t heldBefore) {
  // Another connection either added its line or wrote the batch, this line included.
  bool met = loop_.logBatch.size() != heldBefore;
  loop_.lonelyWaits = met ? 0 : loop_.lonelyWaits + 1;
}

asio::awaitable<void> Connection::writeLogLines() {
  LogBatch& batch = loop_.logBatch;
  if (batch.empty()) co_return;
  if (waitForTurnFirst()) {
    std::size_t held = batch.size();
    co_await asio::post(socket_.get_executor(), asio::use_awaitable);
    afterTurnWait(held);
  }
  batch.flush();
}

template <typename Buffers>
bool Connection::sendNow(Buffers& buffers) {
  // The socket is non-blocking: a reply that fits the send buffer leaves without a trip
  // through the event loop.
  error_code ec;
  std::size_t sent = socket_.write_some(buffers, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return true;
  if (ec) return false;
  for (asio::const_buffer& part : buffers) {
    std::size_t drop = std::min(sent, part.size());
    part += drop;
    sent -= drop;
  }
  return true;
}

template <typename Buffers>
asio::awaitable<bool> Connection::send(Buffers buffers) {
  if (!sendNow(buffers)) co_return false;
  if (asio::buffer_size(buffers) == 0) co_return true;
  auto [error, n] = co_await asio::async_write(socket_, buffers, kUseTuple);
  (void)n;
  co_return !error;
}

asio::awaitable<bool> Connection::flush() {
  if (out_.empty()) co_return true;
  // writeLogLines and send written out, as this runs for nearly every reply and each nested
  // coroutine costs a frame.
  LogBatch& batch = loop_.logBatch;
  if (!batch.empty()) {
    if (waitForTurnFirst()) {
      std::size_t held = batch.size();
      co_await asio::post(socket_.get_executor(), asio::use_awaitable);
      afterTurnWait(held);
    }
    batch.flush();
  }
  std::array<asio::const_buffer, 1> buffers{asio::buffer(out_)};
  bool ok = sendNow(buffers);
  if (ok && buffers[0].size() > 0) {
    auto [error, n] = co_await asio::async_write(socket_, buffers, kUseTuple);
    (void)n;
    ok = !error;
  }
  out_.clear();
  if (out_.capacity() > kKeepCapacity) std::string().swap(out_);
  co_return ok;
}

asio::awaitable<void> Connection::linger() {
  using namespace asio::experimental::awaitable_operators;
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  asio::steady_timer deadline(socket_.get_executor());
  deadline.expires_after(kLingerTime);
  std::size_t drained = 0;
  while (drained < kLingerBytes) {
    std::span<char> scratch = reader_.scratch();
    auto result = co_await (
        socket_.async_read_some(asio::buffer(scratch.data(), scratch.size()), kUseTuple) ||
        deadline.async_wait(kUseTuple));
    if (result.index() == 1) break;
    auto [ec, n] = std::get<0>(result);
    if (ec) break;
    drained += n;
  }
  socket_.close(ignored);
}

asio::awaitable<void> Connection::sendRefusal() {
  ctx_.response.reset();
  writeErrorReply(ctx_, refusal_);
  Framing framing;
  framing.close = true;
  framing.headRequest = ctx_.request.method == "HEAD";
  char date[kHttpDateLength];
  server_.date.load(date);
  if (appendResponseHead(out_, ctx_.response, framing, std::string_view(date, sizeof date))) {
    out_.append(ctx_.response.body);
  }
  if (co_await flush()) co_await linger();
}

asio::awaitable<bool> Connection::writeBody() {
  Response& response = ctx_.response;
  std::string_view bytes = response.body;
  if (response.file && response.file->contents) {
    bytes = std::string_view(*response.file->contents)
                .substr(static_cast<std::size_t>(response.file->offset),
                        static_cast<std::size_t>(response.file->length));
  }
  if (!response.file || response.file->contents) {
    if (bytes.size() <= kInlineBodyLimit) {
      out_.append(bytes);
      co_return true;
    }
    co_await writeLogLines();
    bool ok =
        co_await send(std::array<asio::const_buffer, 2>{asio::buffer(out_), asio::buffer(bytes)});
    out_.clear();
    co_return ok;
  }
  co_await writeLogLines();
  // The head goes out marked as having more behind it, so the kernel can put it in one
  // segment with the file's first bytes.
  while (!out_.empty()) {
    error_code ec;
    std::size_t n = socket_.send(asio::buffer(out_), platform::kMoreToSendFlag, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      std::tie(ec, n) =
          co_await socket_.async_send(asio::buffer(out_), platform::kMoreToSendFlag, kUseTuple);
    }
    if (ec) co_return false;
    out_.erase(0, n);
  }
  const FileSlice& slice = *response.file;
  std::uint64_t offset = slice.offset;
  std::uint64_t remaining = slice.length;
  while (remaining > 0) {
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, 1u << 30));
    platform::SendFileResult sent =
        platform::sendFileChunk(socket_.native_handle(), slice.file->nativeHandle(), offset, chunk);
    if (sent.failed) co_return false;
    if (sent.wouldBlock) {
      auto [ec] = co_await socket_.async_wait(tcp::socket::wait_write, kUseTuple);
      if (ec) co_return false;
      continue;
    }
    offset += sent.sent;
    remaining -= sent.sent;
  }
  co_return true;
}

asio::awaitable<void> Connection::run() {
  error_code ec;
  socket_.set_option(tcp::no_delay(true), ec);
  // Non-blocking for the program's own calls too: replies are first sent directly.
  socket_.non_blocking(true, ec);
  tcp::endpoint remote = socket_.remote_endpoint(ec);
  peer_ = ec ? std::string("0.0.0.0") : remote.address().to_string();

  char date[kHttpDateLength];
  for (;;) {
    ctx_.reset();
    if (!co_await readRequest()) co_return;
    Request& request = ctx_.request;
    const RequestParser& parser = reader_.parser();

    if (waitsOnFiles(request)) {
      // A pool thread writes this line itself; the lines of earlier replies go first, so
      // that the connection's lines stay in order.
      loop_.logBatch.flush();
      ctx_.logBatch = nullptr;
      co_await asio::co_spawn(
          server_.filePool,
          [this]() -> asio::awaitable<void> {
            dispatch(server_.table, ctx_);
            co_return;
          },
          asio::use_awaitable);
    } else {
      ctx_.logBatch = &loop_.logBatch;
      dispatch(server_.table, ctx_);
    }

    Framing framing;
    framing.headRequest = request.method == "HEAD";
    // An HTTP/1.0 message with a transfer coding has framing its sender may not share: answer
    // it, then close.
    framing.close = !parser.keep_alive() || (request.version == 10 && parser.sawTransferEncoding());
    framing.keepAliveHeader = request.version == 10 && !framing.close;
    server_.date.load(date);
    bool sendBody =
        appendResponseHead(out_, ctx_.response, framing, std::string_view(date, sizeof date));
    if (sendBody && !co_await writeBody()) co_return;
    if (framing.close) {
      if (co_await flush()) {
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        socket_.close(ec);
      }
      co_return;
    }
    if (!reader_.hasBuffered() || out_.size() >= kGatherLimit) {
      if (!co_await flush()) co_return;
      // The client cannot have sent its next request yet, so a read now would find nothing.
      // On a busy loop, the other connections' work of this turn gives it the time to.
      if (!reader_.hasBuffered() && loop_.busy())
        co_await asio::post(socket_.get_executor(), asio::use_awaitable);
    }
  }
}

asio::awaitable<void> serveConnection(tcp::socket socket, Server::Impl& server, EventLoop& loop) {
  ++loop.connections;
  {
    Connection connection(std::move(socket), server, loop);
    co_await connection.run();
  }
  --loop.connections;
  server.connections.fetch_sub(1, std::memory_order_relaxed);
}

// A client that reset its connection before it was taken: on Windows the accept itself fails
// then, with codes the platform layer knows.
bool clientLeftBeforeAccept(const error_code& ec) {
  return ec == asio::error::connection_reset ||
         (ec.category() == asio::error::get_system_category() &&
          platform::acceptFailedForAGoneClient(ec.value()));
}

// The bare reply past the connection limit. It runs on the socket's own loop, the only thread
// that does I/O on that loop's sockets.
asio::awaitable<void> refuseConnection(tcp::socket socket, Server::Impl& server) {
  char date[kHttpDateLength];
  server.date.load(date);
  std::string reply = overloadReply(std::string_view(date, sizeof date));
  co_await asio::async_write(socket, asio::buffer(reply), kUseTuple);
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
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

// A connection or the accept loop ended by an exception (the pipeline catches its own, so
// this is the I/O code itself, for example a failed allocation): that one coroutine is gone,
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

asio::awaitable<void> acceptLoop(Server::Impl& server) {
  asio::steady_timer pause(server.acceptContext);
  for (;;) {
    EventLoop& loop = server.nextWorker();
    auto [ec, socket] = co_await server.acceptor.async_accept(loop.context, kUseTuple);
    if (ec) {
      if (server.stopping) co_return;
      if (ec == asio::error::timed_out) {
        pause.expires_after(std::chrono::seconds(1));
        co_await pause.async_wait(kUseTuple);
        continue;
      }
      if (isTransientAcceptError(ec)) {
        // Out of descriptors or memory: give connections a moment to finish.
        pause.expires_after(std::chrono::milliseconds(100));
        co_await pause.async_wait(kUseTuple);
        continue;
      }
      server.failure = ec.message();
      server.acceptContext.stop();
      co_return;
    }
    if (server.connections.load(std::memory_order_relaxed) >= server.maxConnections) {
      asio::co_spawn(loop.context, refuseConnection(std::move(socket), server),
                     [](const std::exception_ptr&) {});
      continue;
    }
    server.connections.fetch_add(1, std::memory_order_relaxed);
    asio::co_spawn(loop.context, serveConnection(std::move(socket), server, loop),
                   reportEscapedException);
  }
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
  asio::co_spawn(impl.acceptContext, acceptLoop(impl), reportEscapedException);
  impl.acceptContext.run();
  impl.filePool.stop();
  impl.filePool.join();
  for (auto& guard : guards)
    guard.reset();
  for (auto& worker : impl.workers)
    worker->context.stop();
  for (auto& thread : threads)
    thread.join();
  return impl.failure;
}

void Server::stop() {
  impl_->stopping = true;
  impl_->acceptContext.stop();
}

}  // namespace quillbox::core
