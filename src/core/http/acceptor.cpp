#include "core/http/acceptor.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/http/connection.hpp"
#include "core/http/response_writer.hpp"
#include "core/http/server_impl.hpp"
#include "core/text/http_date.hpp"
#include "platform/listener_socket.hpp"

namespace quillbox::core {

namespace {

// A client that reset its connection before it was taken: on Windows the accept itself fails
// then, with codes the platform layer knows.
bool clientLeftBeforeAccept(const error_code& ec) {
  return ec == asio::error::connection_reset ||
         (ec.category() == asio::error::get_system_category() &&
          platform::acceptFailedForAGoneClient(ec.value()));
}

// A connection past the limit, with the bare reply it gets before it is closed.
struct OverloadedConnection {
  Socket socket;
  std::string reply;
};

void sendOverloadedConnection(std::unique_ptr<OverloadedConnection> overload,
                              Server::Impl& server) {
  char date[kHttpDateLength];
  server.date.load(date);
  OverloadedConnection& sending = *overload;
  sending.reply = overloadReply(std::string_view(date, sizeof date));
  asio::async_write(sending.socket, asio::buffer(sending.reply),
                    [overload = std::move(overload)](const error_code&, std::size_t) {
                      error_code ignored;
                      overload->socket.shutdown(Socket::shutdown_send, ignored);
                      overload->socket.close(ignored);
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
    server.refusedFull.fetch_add(1, std::memory_order_relaxed);
    // Sent on the loop the socket was accepted into, the only thread that does its I/O.
    LoopExecutor socketLoop = socket.get_executor();
    asio::post(socketLoop, [&server, overload = std::make_unique<OverloadedConnection>(
                                         OverloadedConnection{std::move(socket), {}})]() mutable {
      sendOverloadedConnection(std::move(overload), server);
    });
  } else {
    server.accepted.fetch_add(1, std::memory_order_relaxed);
    handOver(server, loop, std::move(socket));
  }
  acceptNext(server);
}

}  // namespace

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

}  // namespace quillbox::core
