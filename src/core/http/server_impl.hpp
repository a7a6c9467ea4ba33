#pragma once

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/http/event_loop.hpp"
#include "core/http/route_table.hpp"
#include "core/http/server.hpp"
#include "core/http/shared_text.hpp"
#include "core/http/spare_buffers.hpp"
#include "core/text/http_date.hpp"
#include "platform/process.hpp"

// The server's internals, shared by its acceptor, its loops and its connections only.
namespace quillbox::core {

// Larger body buffers go to the server's spares, up to this many bytes in all.
inline constexpr std::size_t kSpareBodyBytes = 64 * 1024 * 1024;

struct Server::Impl {
  struct Task {
    std::chrono::milliseconds interval;
    std::function<void()> run;
  };

  Impl(const RouteTable& routes, unsigned threads, std::size_t connectionLimit,
       unsigned fileThreads)
      : table(routes),
        maxConnections(connectionLimit),
        filePool(fileThreads ? fileThreads
                             : std::clamp(4 * platform::usableProcessorCount(), 4u, 64u)) {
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
  // Written by the accepting thread only; read when metrics are scraped.
  std::atomic<std::uint64_t> accepted{0};
  std::atomic<std::uint64_t> refusedFull{0};
  SharedFixedText<kHttpDateLength> date;
  SpareBuffers spareBodies{kSpareBodyBytes};
  std::vector<Task> tasks;
  std::list<asio::steady_timer> timers;
  std::optional<std::string> failure;
  std::atomic<bool> stopping{false};
  // Requests whose handlers wait on the disk (uploads, listings, deletions) run here, so an
  // event loop never stalls on a slow file system while its other connections wait. The disk
  // mostly waits rather than computes, so there are more of these threads than processors.
  asio::thread_pool filePool;
};

}  // namespace quillbox::core
