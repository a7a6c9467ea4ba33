#include "core/metrics/request_metrics.hpp"

#include <chrono>

namespace quillbox::core {

Result countRequests(RequestContext& ctx) {
  MetricsShard* shard = ctx.metrics;
  if (!shard) return ctx.next();
  auto start = std::chrono::steady_clock::now();
  Result result = ctx.next();
  if (!result.ok()) writeErrorReply(ctx, result.failure());
  RequestFigures figures;
  figures.latency = std::chrono::steady_clock::now() - start;
  figures.route = ctx.answeringRoute();
  figures.method = ctx.request.knownMethod.value_or(Method::Get);
  figures.status = ctx.response.status;
  figures.requestBytes = ctx.request.body.size();
  // A reply to HEAD carries no body, whatever length it announces.
  figures.responseBytes =
      figures.method == Method::Head ? 0 : static_cast<std::uint64_t>(ctx.response.bodyLength());
  shard->countRequest(figures);
  return {};
}

}  // namespace quillbox::core
