#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/http/http_method.hpp"
#include "core/metrics/metric_events.hpp"

namespace quillbox::core {

// Upper bounds of the latency histogram's buckets, in nanoseconds: from a reply out of memory
// (tens of microseconds) to a 4 MiB chunk over a slow link (seconds).
inline constexpr std::array<std::uint64_t, 20> kLatencyBounds{
    10'000,       25'000,       50'000,       100'000,        250'000,
    500'000,      1'000'000,    2'500'000,    5'000'000,      10'000'000,
    25'000'000,   50'000'000,   100'000'000,  250'000'000,    500'000'000,
    1000'000'000, 2500'000'000, 5000'000'000, 10'000'000'000, 30'000'000'000};
inline constexpr std::size_t kLatencyBuckets = kLatencyBounds.size() + 1;  // the last: +Inf

// The status codes counted each on its own; any other counts as "other". Every code the server
// answers with is among them.
inline constexpr std::array<int, 38> kCountedStatuses{
    100, 101, 200, 201, 202, 204, 206, 301, 302, 303, 304, 307, 308, 400, 401, 403, 404, 405, 406,
    408, 409, 410, 411, 412, 413, 414, 415, 416, 417, 422, 428, 429, 431, 500, 501, 503, 505, 507};
inline constexpr std::size_t kStatusSlots = kCountedStatuses.size() + 1;

// The slot of a status code in kCountedStatuses; kStatusSlots - 1 for any other.
std::size_t statusSlot(int status);

// What one request adds to the figures.
struct RequestFigures {
  int route = -1;  // index into the route names; -1: no named route answered
  Method method = Method::Get;
  int status = 200;
  std::chrono::nanoseconds latency{0};
  std::uint64_t requestBytes = 0;
  std::uint64_t responseBytes = 0;
};

// One event loop's counters (or the background threads'). Only its loop's requests write it,
// so its cache lines stay with that loop's core: a count is an uncontended atomic add, no lock
// and no line shared with another loop. The requests that the loop hands to the file threads
// add to the same shard with the same atomic adds. Scrapes read every shard and sum.
class MetricsShard {
 public:
  // routes: the number of route names; one more row counts requests no named route answered.
  explicit MetricsShard(std::size_t routes);
  MetricsShard(const MetricsShard&) = delete;
  MetricsShard& operator=(const MetricsShard&) = delete;

  void countRequest(const RequestFigures& figures);
  void count(MetricEvent event, std::uint64_t amount = 1) {
    add(eventBase_ + static_cast<std::size_t>(event), amount);
  }

  std::size_t routeRows() const { return routeRows_; }
  // Reading, for the scrape.
  std::uint64_t requests(std::size_t route, std::size_t method, std::size_t status) const {
    return read(requestIndex(route, method, status));
  }
  std::uint64_t latencyBucket(std::size_t route, std::size_t bucket) const {
    return read(latencyBase_ + route * kLatencyRow + bucket);
  }
  std::uint64_t latencySumNanos(std::size_t route) const {
    return read(latencyBase_ + route * kLatencyRow + kLatencyBuckets);
  }
  std::uint64_t requestBytes(std::size_t route) const { return read(bytesBase_ + 2 * route); }
  std::uint64_t responseBytes(std::size_t route) const { return read(bytesBase_ + 2 * route + 1); }
  std::uint64_t events(MetricEvent event) const {
    return read(eventBase_ + static_cast<std::size_t>(event));
  }

 private:
  // Room before and after the counters, so that no other allocation shares their first and last
  // cache lines.
  static constexpr std::size_t kPadding = 64 / sizeof(std::uint64_t);
  static constexpr std::size_t kLatencyRow = kLatencyBuckets + 1;  // the buckets and the sum

  std::size_t requestIndex(std::size_t route, std::size_t method, std::size_t status) const {
    return kPadding + (route * kMethodCount + method) * kStatusSlots + status;
  }
  void add(std::size_t index, std::uint64_t amount) {
    counters_[index].fetch_add(amount, std::memory_order_relaxed);
  }
  std::uint64_t read(std::size_t index) const {
    return counters_[index].load(std::memory_order_relaxed);
  }

  std::size_t routeRows_;
  std::size_t latencyBase_;
  std::size_t bytesBase_;
  std::size_t eventBase_;
  std::vector<std::atomic<std::uint64_t>> counters_;
};

}  // namespace quillbox::core
