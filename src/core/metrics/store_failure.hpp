#pragma once

#include "core/metrics/request_metrics.hpp"
#include "platform/failure_cause.hpp"

namespace quillbox::core {

// Counts an upload that failed to store, by the cause the system gave; call right after the
// failed operation.
inline void countStoreFailure(RequestContext& ctx) {
  if (!ctx.metrics) return;
  switch (platform::lastFailureCause()) {
    case platform::FailureCause::diskFull:
      ctx.metrics->count(MetricEvent::storeFailedDiskFull);
      break;
    case platform::FailureCause::permission:
      ctx.metrics->count(MetricEvent::storeFailedPermission);
      break;
    case platform::FailureCause::other: ctx.metrics->count(MetricEvent::storeFailedOther); break;
  }
}

}  // namespace quillbox::core
