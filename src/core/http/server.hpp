#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/periodic_tasks.hpp"
#include "core/http/route_table.hpp"
#include "core/http/server_settings.hpp"

namespace quillbox::core {

class Metrics;

// The HTTP/1.1 server: one acceptor, one event loop per hardware thread, each connection a
// small state machine on its loop. It reads each request whole, dispatches it through the route
// table, and writes the response.
class Server final : public PeriodicTasks {
 public:
  // threads 0: one per processor the process may run on. The connection limit is fixed for the
  // program; tests pass a small one. fileThreads: how many requests may wait on the disk at
  // once (see Impl::filePool); 0: 4 per processor, at least 4 and at most 64.
  explicit Server(const RouteTable& table, unsigned threads = 0,
                  std::size_t maxConnections = ServerSettings::kMaxConnections,
                  unsigned fileThreads = 0);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the IPv4 listening socket on all interfaces. The port text is used as it is (a
  // number or a service name); on failure returns the system's description of the error.
  std::optional<std::string> listen(std::string_view port);
  // The port actually bound (useful when listening on "0").
  unsigned short boundPort() const;

  // From now on, a refusal that describes the bytes of an unreadable request head shows no
  // credential of it (Authorization values, access_token query values). Call before serve().
  void maskCredentialsInRefusals();

  // Gives each event loop a shard of the metrics' counters, and the metrics the connection
  // figures. Call before serve(); the server must outlive the metrics' scrapes.
  void countInto(Metrics& metrics);

  // Runs a task every interval on a background timer for the life of the server.
  void every(std::chrono::milliseconds interval, std::function<void()> task) override;

  // Serves until stop() is called or accepting fails; returns the failure text, if any.
  std::optional<std::string> serve();
  // Ends serve() (for tests; the program itself runs until it is killed).
  void stop();

  // The event loops, the acceptor and the shared Date text; internal to the server's source.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillbox::core
