#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quillbox::core {

// The counters that are not per request: what the attachment store, the resumable uploads and
// access control see happen. Each is one sample of a family; families with a label list their
// members side by side.
enum class MetricEvent : std::size_t {
  attachmentsStored,
  attachmentBytesStored,
  attachmentsDeleted,
  attachmentsDownloaded,
  attachmentBytesDownloaded,
  storeFailedDiskFull,
  storeFailedPermission,
  storeFailedOther,
  resumableCreated,
  resumableFinished,
  resumableExpired,
  resumableAbandoned,
  resumableBytesReceived,
  // Refusals by reason, in the order of the 401 and 403 texts.
  refusedMissingToken,
  refusedMalformed,
  refusedUnsupportedAlgorithm,
  refusedUnknownKey,
  refusedKeyMismatch,
  refusedBadSignature,
  refusedMalformedClaims,
  refusedMissingExpiry,
  refusedExpired,
  refusedNotYetValid,
  refusedWrongIssuer,
  refusedWrongAudience,
  refusedMissingUser,
  refusedOtherUser,
  refusedInsufficientScope,
  keyReloadSucceeded,
  keyReloadFailed,
  count
};

inline constexpr std::size_t kMetricEventCount = static_cast<std::size_t>(MetricEvent::count);

// Where an event is shown: its family, and the one label that tells it from its siblings (empty
// for a family of one sample).
struct MetricEventName {
  std::string_view family;
  std::string_view labelName;
  std::string_view labelValue;
};

const MetricEventName& metricEventName(MetricEvent event);

}  // namespace quillbox::core
