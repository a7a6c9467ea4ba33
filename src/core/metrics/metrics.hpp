#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/metrics/metrics_shard.hpp"

namespace quillbox::core {

// What the server knows of its connections, read when scraped.
struct ConnectionFigures {
  std::uint64_t open = 0;
  std::uint64_t accepted = 0;
  std::uint64_t refusedFull = 0;  // refused because the server was at its connection limit
};

enum class ExpositionFormat { prometheusText, openMetrics };

// The metrics of one server: a shard of counters per event loop and one for the background
// threads, summed into the exposition when scraped.
class Metrics {
 public:
  // storeFolder: the folder whose file system's free and total bytes are shown.
  explicit Metrics(std::string storeFolder);
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // The route table's names, once it is complete; before any newShard() and any scrape.
  void nameRoutes(std::vector<std::string> routeNames) { routeNames_ = std::move(routeNames); }
  // A new shard for one event loop; it lives as long as the metrics.
  MetricsShard& newShard();
  // For threads that serve no request (sweeps, the key file's watch): shared by them, which
  // their rare events do not mind. It has no route rows of its own, and exists from the start.
  MetricsShard& background() { return *background_; }
  void setConnectionFigures(std::function<ConnectionFigures()> read);

  const std::vector<std::string>& routeNames() const { return routeNames_; }

  // The exposition's body in the given format, and its Content-Type.
  std::string render(ExpositionFormat format) const;
  static std::string_view contentType(ExpositionFormat format);

 private:
  std::vector<std::string> routeNames_;
  std::string storeFolder_;
  mutable std::mutex shardsLock_;  // taken when a loop starts and when scraped only
  std::deque<std::unique_ptr<MetricsShard>> shards_;
  MetricsShard* background_;
  std::function<ConnectionFigures()> connectionFigures_;
};

// The format a scraper asks for by its Accept header: OpenMetrics when it names it.
ExpositionFormat formatAccepted(std::string_view accept);

}  // namespace quillbox::core
