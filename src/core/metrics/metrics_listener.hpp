#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/metrics/metrics.hpp"

namespace quillbox::core {

// The scrape endpoint: its own socket and thread, apart from the service's port and loops, so
// that the service's routes and replies stay exactly as they are. Answers GET (and HEAD)
// /metrics; any other path is 404.
class MetricsListener {
 public:
  explicit MetricsListener(const Metrics& metrics);
  ~MetricsListener();
  MetricsListener(const MetricsListener&) = delete;
  MetricsListener& operator=(const MetricsListener&) = delete;

  // address: "host:port" ("127.0.0.1:9464", "[::1]:9464", ":9464" for every interface). On
  // failure returns why.
  std::optional<std::string> listen(std::string_view address);
  unsigned short boundPort() const;
  // Serves on a thread of its own until destroyed.
  void start();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Splits "host:port"; nullopt when there is no port. An empty host means every interface.
struct ListenAddress {
  std::string host;
  std::string port;
};
std::optional<ListenAddress> parseListenAddress(std::string_view address);

}  // namespace quillbox::core
