#pragma once

#include <boost/asio.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/log_batch.hpp"
#include "core/http/request_context.hpp"
#include "core/http/request_reader.hpp"

// The event loops that serve connections, and what a request in progress holds.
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

class Connection;
class MetricsShard;
class SpareBuffers;

// Reply buffers that grew past this are given back after the request.
inline constexpr std::size_t kKeepCapacity = 256 * 1024;
// Exchanges a loop keeps for its connections' next requests; more are freed.
inline constexpr std::size_t kSpareExchanges = 64;
// Waits for other replies of the same turn that found none, in a row, after which a loop
// counts as quiet; a quiet loop waits only every kRetryEvery-th time, to notice when it is busy
// again.
inline constexpr unsigned kLonelyLimit = 4;
inline constexpr unsigned kRetryEvery = 32;

// A connection or the accept loop ended by an exception (the pipeline catches its own, so
// this is the I/O code itself, for example a failed allocation): that one connection is gone,
// the server goes on, and standard error says why.
void reportEscapedException(const std::exception_ptr& escaped);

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

// One event loop: its io_context, run by one thread, and what its connections share.
struct EventLoop {
  // Only this loop's thread registers sockets with it and does I/O on them, so the per-socket
  // locks are left out; other threads still hand it connections and finished file work, which
  // keeps the scheduler's own lock.
  asio::io_context context{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  // Lines of this loop's requests whose replies have not been sent yet.
  LogBatch logBatch;
  // This loop's counters when metrics are on, else null.
  MetricsShard* metrics = nullptr;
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

}  // namespace quillbox::core
