#include "core/metrics/metric_events.hpp"

namespace quillbox::core {
namespace {

constexpr std::string_view kStoreFailures = "quillbox_attachment_store_failures_total";
constexpr std::string_view kRefusals = "quillbox_access_refusals_total";
constexpr std::string_view kReloads = "quillbox_access_key_reloads_total";

constexpr std::array<MetricEventName, kMetricEventCount> kNames{{
    {"quillbox_attachments_stored_total", {}, {}},
    {"quillbox_attachment_stored_bytes_total", {}, {}},
    {"quillbox_attachments_deleted_total", {}, {}},
    {"quillbox_attachments_downloaded_total", {}, {}},
    {"quillbox_attachment_downloaded_bytes_total", {}, {}},
    {kStoreFailures, "cause", "disk_full"},
    {kStoreFailures, "cause", "permission"},
    {kStoreFailures, "cause", "other"},
    {"quillbox_resumable_uploads_created_total", {}, {}},
    {"quillbox_resumable_uploads_finished_total", {}, {}},
    {"quillbox_resumable_uploads_expired_total", {}, {}},
    {"quillbox_resumable_uploads_abandoned_total", {}, {}},
    {"quillbox_resumable_upload_received_bytes_total", {}, {}},
    {kRefusals, "reason", "missing_token"},
    {kRefusals, "reason", "malformed"},
    {kRefusals, "reason", "unsupported_algorithm"},
    {kRefusals, "reason", "unknown_key"},
    {kRefusals, "reason", "key_mismatch"},
    {kRefusals, "reason", "bad_signature"},
    {kRefusals, "reason", "malformed_claims"},
    {kRefusals, "reason", "missing_expiry"},
    {kRefusals, "reason", "expired"},
    {kRefusals, "reason", "not_yet_valid"},
    {kRefusals, "reason", "wrong_issuer"},
    {kRefusals, "reason", "wrong_audience"},
    {kRefusals, "reason", "missing_user"},
    {kRefusals, "reason", "other_user"},
    {kRefusals, "reason", "insufficient_scope"},
    {kReloads, "result", "success"},
    {kReloads, "result", "failure"},
}};

}  // namespace

const MetricEventName& metricEventName(MetricEvent event) {
  return kNames[static_cast<std::size_t>(event)];
}

}  // namespace quillbox::core
