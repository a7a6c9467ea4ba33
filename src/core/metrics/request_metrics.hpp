#pragma once

#include "core/http/request_context.hpp"
#include "core/http/route_table.hpp"
#include "core/metrics/metrics_shard.hpp"

namespace quillbox::core {

// The outermost layer when metrics are on: counts each request into its loop's shard by the
// route that answered it, its method and status, with its latency and body bytes. A request
// without a shard (metrics off for its connection) passes through uncounted.
Result countRequests(RequestContext& ctx);

// Adds to the counters of the loop that serves ctx, if metrics are on.
inline void countEvent(RequestContext& ctx, MetricEvent event, std::uint64_t amount = 1) {
  if (ctx.metrics) ctx.metrics->count(event, amount);
}

}  // namespace quillbox::core
