// The public face of the server: listening, serving and stopping. The connections, their event
// loops and the acceptor are in connection.cpp, event_loop.cpp and acceptor.cpp.
#include "core/http/server.hpp"

#include <algorithm>
#include <boost/asio.hpp>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/http/acceptor.hpp"
#include "core/http/server_impl.hpp"
#include "core/metrics/metrics.hpp"
#include "platform/listener_socket.hpp"

namespace quillbox::core {

namespace {

// The queue of connections the kernel has completed and accept has not taken yet. SOMAXCONN,
// the default, is 128 in the headers of macOS and musl (4096 in glibc's), which a burst of new
// clients overflows; each dropped handshake costs its client a second. The kernel caps the
// value at its own limit (net.core.somaxconn on Linux, kern.ipc.somaxconn on macOS). Windows
// takes its own SOMAXCONN as "as long as the system allows", so that one is kept.
constexpr int kListenBacklog = std::max(asio::socket_base::max_listen_connections, 4096);

}  // namespace

Server::Server(const RouteTable& table, unsigned threads, std::size_t maxConnections,
               unsigned fileThreads)
    : impl_(std::make_unique<Impl>(table, threads, maxConnections, fileThreads)) {}

void Server::maskCredentialsInRefusals() {
  impl_->maskCredentials = true;
}

void Server::countInto(Metrics& metrics) {
  Impl& impl = *impl_;
  for (auto& worker : impl.workers)
    worker->metrics = &metrics.newShard();
  metrics.setConnectionFigures([&impl] {
    ConnectionFigures figures;
    figures.open = impl.connections.load(std::memory_order_relaxed);
    figures.accepted = impl.accepted.load(std::memory_order_relaxed);
    figures.refusedFull = impl.refusedFull.load(std::memory_order_relaxed);
    return figures;
  });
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
