#include "core/metrics/metrics_shard.hpp"

#include <algorithm>

namespace quillbox::core {
namespace {

// Status code to slot, for 100 to 599.
constexpr std::array<std::uint8_t, 500> kStatusSlotTable = [] {
  std::array<std::uint8_t, 500> table{};
  table.fill(static_cast<std::uint8_t>(kStatusSlots - 1));
  for (std::size_t i = 0; i < kCountedStatuses.size(); ++i)
    table[static_cast<std::size_t>(kCountedStatuses[i] - 100)] = static_cast<std::uint8_t>(i);
  return table;
}();

std::size_t latencyBucketOf(std::chrono::nanoseconds latency) {
  auto nanos = static_cast<std::uint64_t>(std::max<std::int64_t>(latency.count(), 0));
  std::size_t bucket = 0;
  while (bucket < kLatencyBounds.size() && nanos > kLatencyBounds[bucket])
    ++bucket;
  return bucket;
}

}  // namespace

std::size_t statusSlot(int status) {
  if (status < 100 || status > 599) return kStatusSlots - 1;
  return kStatusSlotTable[static_cast<std::size_t>(status - 100)];
}

MetricsShard::MetricsShard(std::size_t routes)
    : routeRows_(routes + 1),
      latencyBase_(kPadding + routeRows_ * kMethodCount * kStatusSlots),
      bytesBase_(latencyBase_ + routeRows_ * kLatencyRow),
      eventBase_(bytesBase_ + 2 * routeRows_),
      counters_(eventBase_ + kMetricEventCount + kPadding) {}

void MetricsShard::countRequest(const RequestFigures& figures) {
  std::size_t route = figures.route < 0 || static_cast<std::size_t>(figures.route) >= routeRows_ - 1
                          ? routeRows_ - 1
                          : static_cast<std::size_t>(figures.route);
  int status = figures.status == 0 ? 200 : figures.status;
  add(requestIndex(route, static_cast<std::size_t>(figures.method), statusSlot(status)), 1);
  std::size_t latencyRow = latencyBase_ + route * kLatencyRow;
  add(latencyRow + latencyBucketOf(figures.latency), 1);
  add(latencyRow + kLatencyBuckets,
      static_cast<std::uint64_t>(std::max<std::int64_t>(figures.latency.count(), 0)));
  if (figures.requestBytes) add(bytesBase_ + 2 * route, figures.requestBytes);
  if (figures.responseBytes) add(bytesBase_ + 2 * route + 1, figures.responseBytes);
}

}  // namespace quillbox::core
