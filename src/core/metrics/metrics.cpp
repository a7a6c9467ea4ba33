#include "core/metrics/metrics.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>

#include "core/text/ascii_text.hpp"
#include "platform/process_figures.hpp"

namespace quillbox::core {
namespace {

constexpr std::string_view kUnnamedRoute = "none";

// Each family is written with its type and help; the exposition formats differ in how a
// counter's family is named (OpenMetrics leaves the "_total" to the samples) and in the
// closing line.
class Exposition {
 public:
  explicit Exposition(ExpositionFormat format) : format_(format) {}

  void family(std::string_view name, std::string_view type, std::string_view help) {
    std::string_view familyName = name;
    if (format_ == ExpositionFormat::openMetrics && type == "counter" &&
        familyName.ends_with("_total")) {
      familyName.remove_suffix(6);
    }
    out_ += "# HELP ";
    out_ += familyName;
    out_ += ' ';
    out_ += help;
    out_ += "\n# TYPE ";
    out_ += familyName;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
  }

  // A sample: the name, then label pairs as name, value, name, value...
  void sample(std::string_view name, std::initializer_list<std::string_view> labels,
              std::uint64_t value) {
    begin(name, labels);
    number(value);
    out_ += '\n';
  }
  void sample(std::string_view name, std::initializer_list<std::string_view> labels, double value) {
    begin(name, labels);
    number(value);
    out_ += '\n';
  }

  std::string finish() {
    if (format_ == ExpositionFormat::openMetrics) out_ += "# EOF\n";
    return std::move(out_);
  }

 private:
  void begin(std::string_view name, std::initializer_list<std::string_view> labels) {
    out_ += name;
    if (labels.size() > 0) {
      out_ += '{';
      bool first = true;
      for (auto it = labels.begin(); it != labels.end() && it + 1 != labels.end(); it += 2) {
        if (!first) out_ += ',';
        first = false;
        out_ += *it;
        out_ += "=\"";
        labelValue(*(it + 1));
        out_ += '"';
      }
      out_ += '}';
    }
    out_ += ' ';
  }

  void labelValue(std::string_view value) {
    for (char c : value) {
      if (c == '\\' || c == '"') {
        out_ += '\\';
        out_ += c;
      } else if (c == '\n') {
        out_ += "\\n";
      } else {
        out_ += c;
      }
    }
  }

  void number(std::uint64_t value) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;
    out_.append(digits, end);
  }
  void number(double value) {
    char digits[32];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;
    out_.append(digits, end);
  }

  ExpositionFormat format_;
  std::string out_;
};

std::string boundText(std::uint64_t nanos) {
  char digits[32];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, static_cast<double>(nanos) / 1e9);
  (void)ec;
  return std::string(digits, end);
}

constexpr std::string_view kMethodNames[kMethodCount] = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};

std::string statusLabel(std::size_t slot) {
  if (slot >= kCountedStatuses.size()) return "other";
  return std::to_string(kCountedStatuses[slot]);
}

// Every shard's counters added up.
struct Totals {
  explicit Totals(std::size_t routeRows)
      : requests(routeRows * kMethodCount * kStatusSlots),
        latency(routeRows * kLatencyBuckets),
        latencySum(routeRows),
        requestBytes(routeRows),
        responseBytes(routeRows) {}

  std::vector<std::uint64_t> requests;
  std::vector<std::uint64_t> latency;
  std::vector<std::uint64_t> latencySum;
  std::vector<std::uint64_t> requestBytes;
  std::vector<std::uint64_t> responseBytes;
  std::array<std::uint64_t, kMetricEventCount> events{};

  void add(const MetricsShard& shard) {
    // The background shard counts no requests.
    std::size_t rows = std::min(shard.routeRows(), latencySum.size());
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t m = 0; m < kMethodCount; ++m) {
        for (std::size_t s = 0; s < kStatusSlots; ++s)
          requests[(r * kMethodCount + m) * kStatusSlots + s] += shard.requests(r, m, s);
      }
      for (std::size_t b = 0; b < kLatencyBuckets; ++b)
        latency[r * kLatencyBuckets + b] += shard.latencyBucket(r, b);
      latencySum[r] += shard.latencySumNanos(r);
      requestBytes[r] += shard.requestBytes(r);
      responseBytes[r] += shard.responseBytes(r);
    }
    for (std::size_t e = 0; e < kMetricEventCount; ++e)
      events[e] += shard.events(static_cast<MetricEvent>(e));
  }
  std::uint64_t event(MetricEvent e) const { return events[static_cast<std::size_t>(e)]; }
};

void writeRequests(Exposition& out, const Totals& totals, const std::vector<std::string>& names) {
  std::size_t rows = names.size() + 1;
  auto routeName = [&names](std::size_t r) {
    return r < names.size() ? std::string_view(names[r]) : kUnnamedRoute;
  };
  out.family("quillbox_http_requests_total", "counter",
             "Requests answered, by route, method and status code.");
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t m = 0; m < kMethodCount; ++m) {
      for (std::size_t s = 0; s < kStatusSlots; ++s) {
        std::uint64_t count = totals.requests[(r * kMethodCount + m) * kStatusSlots + s];
        if (count == 0) continue;
        out.sample("quillbox_http_requests_total",
                   {"route", routeName(r), "method", kMethodNames[m], "status", statusLabel(s)},
                   count);
      }
    }
  }
  // Only routes that answered a request: a histogram of zeros per route would be most of the
  // exposition.
  auto answered = [&totals](std::size_t r) {
    for (std::size_t b = 0; b < kLatencyBuckets; ++b)
      if (totals.latency[r * kLatencyBuckets + b]) return true;
    return false;
  };
  out.family("quillbox_http_request_duration_seconds", "histogram",
             "Time from the request read to its reply ready, by route.");
  static const std::vector<std::string> bounds = [] {
    std::vector<std::string> texts;
    texts.reserve(kLatencyBuckets);
    for (std::uint64_t bound : kLatencyBounds)
      texts.push_back(boundText(bound));
    texts.emplace_back("+Inf");
    return texts;
  }();
  for (std::size_t r = 0; r < rows; ++r) {
    if (!answered(r)) continue;
    std::uint64_t cumulative = 0;
    for (std::size_t b = 0; b < kLatencyBuckets; ++b) {
      cumulative += totals.latency[r * kLatencyBuckets + b];
      out.sample("quillbox_http_request_duration_seconds_bucket",
                 {"route", routeName(r), "le", bounds[b]}, cumulative);
    }
    out.sample("quillbox_http_request_duration_seconds_sum", {"route", routeName(r)},
               static_cast<double>(totals.latencySum[r]) / 1e9);
    out.sample("quillbox_http_request_duration_seconds_count", {"route", routeName(r)}, cumulative);
  }
  out.family("quillbox_http_request_body_bytes_total", "counter",
             "Bytes of request bodies read, by route.");
  for (std::size_t r = 0; r < rows; ++r) {
    if (answered(r))
      out.sample("quillbox_http_request_body_bytes_total", {"route", routeName(r)},
                 totals.requestBytes[r]);
  }
  out.family("quillbox_http_response_body_bytes_total", "counter",
             "Bytes of response bodies sent, by route.");
  for (std::size_t r = 0; r < rows; ++r) {
    if (answered(r))
      out.sample("quillbox_http_response_body_bytes_total", {"route", routeName(r)},
                 totals.responseBytes[r]);
  }
}

struct EventHelp {
  std::string_view family;
  std::string_view help;
};

constexpr EventHelp kEventHelp[] = {
    {"quillbox_attachments_stored_total", "Attachments stored by uploads."},
    {"quillbox_attachment_stored_bytes_total", "Bytes of the attachments stored."},
    {"quillbox_attachments_deleted_total", "Attachments deleted."},
    {"quillbox_attachments_downloaded_total", "Attachment downloads answered with the file."},
    {"quillbox_attachment_downloaded_bytes_total", "Bytes of the attachment downloads."},
    {"quillbox_attachment_store_failures_total",
     "Uploads that failed to store, by cause (disk_full, permission, other)."},
    {"quillbox_resumable_uploads_created_total", "Resumable uploads created."},
    {"quillbox_resumable_uploads_finished_total", "Resumable uploads completed and stored."},
    {"quillbox_resumable_uploads_expired_total", "Resumable uploads removed by the expiry sweep."},
    {"quillbox_resumable_uploads_abandoned_total", "Resumable uploads ended by their client."},
    {"quillbox_resumable_upload_received_bytes_total",
     "Bytes of resumable upload chunks received."},
    {"quillbox_access_refusals_total",
     "Requests refused by access control, by reason (the refusal texts' reasons)."},
    {"quillbox_access_key_reloads_total", "Reloads of the key set file, by result."},
};

void writeEvents(Exposition& out, const Totals& totals) {
  for (const EventHelp& help : kEventHelp) {
    out.family(help.family, "counter", help.help);
    for (std::size_t e = 0; e < kMetricEventCount; ++e) {
      const MetricEventName& name = metricEventName(static_cast<MetricEvent>(e));
      if (name.family != help.family) continue;
      if (name.labelName.empty()) {
        out.sample(name.family, {}, totals.events[e]);
      } else {
        out.sample(name.family, {name.labelName, name.labelValue}, totals.events[e]);
      }
    }
  }
  std::uint64_t begun = totals.event(MetricEvent::resumableCreated);
  std::uint64_t ended = totals.event(MetricEvent::resumableFinished) +
                        totals.event(MetricEvent::resumableExpired) +
                        totals.event(MetricEvent::resumableAbandoned);
  out.family("quillbox_resumable_uploads_in_progress", "gauge",
             "Resumable uploads this process created and that have not ended yet.");
  out.sample("quillbox_resumable_uploads_in_progress", {}, begun > ended ? begun - ended : 0);
}

void writeConnections(Exposition& out, const ConnectionFigures& figures) {
  out.family("quillbox_connections_open", "gauge", "Client connections open now.");
  out.sample("quillbox_connections_open", {}, figures.open);
  out.family("quillbox_connections_accepted_total", "counter", "Client connections accepted.");
  out.sample("quillbox_connections_accepted_total", {}, figures.accepted);
  out.family("quillbox_connections_refused_total", "counter",
             "Client connections refused because the server was at its connection limit.");
  out.sample("quillbox_connections_refused_total", {}, figures.refusedFull);
}

void writeStoreSpace(Exposition& out, const std::string& folder) {
  std::error_code ec;
  std::filesystem::space_info space = std::filesystem::space(folder, ec);
  if (ec) return;
  out.family("quillbox_store_filesystem_free_bytes", "gauge",
             "Bytes free for the service on the file system that holds the store.");
  out.sample("quillbox_store_filesystem_free_bytes", {},
             static_cast<std::uint64_t>(space.available));
  out.family("quillbox_store_filesystem_size_bytes", "gauge",
             "Total bytes of the file system that holds the store.");
  out.sample("quillbox_store_filesystem_size_bytes", {},
             static_cast<std::uint64_t>(space.capacity));
}

void writeProcess(Exposition& out) {
  platform::ProcessFigures figures = platform::readProcessFigures();
  auto gauge = [&out](std::string_view name, std::string_view type, std::string_view help,
                      auto value) {
    if (!value) return;
    out.family(name, type, help);
    out.sample(name, {}, *value);
  };
  gauge("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.",
        figures.cpuSeconds);
  gauge("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
        figures.residentBytes);
  gauge("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.",
        figures.virtualBytes);
  gauge("process_open_fds", "gauge", "Number of open file descriptors.", figures.openDescriptors);
  gauge("process_max_fds", "gauge", "Maximum number of open file descriptors.",
        figures.descriptorLimit);
  gauge("process_start_time_seconds", "gauge",
        "Start time of the process since unix epoch in seconds.", figures.startTime);
}

}  // namespace

Metrics::Metrics(std::string storeFolder) : storeFolder_(std::move(storeFolder)) {
  shards_.push_back(std::make_unique<MetricsShard>(0));
  background_ = shards_.back().get();
}

MetricsShard& Metrics::newShard() {
  std::lock_guard<std::mutex> hold(shardsLock_);
  shards_.push_back(std::make_unique<MetricsShard>(routeNames_.size()));
  return *shards_.back();
}

void Metrics::setConnectionFigures(std::function<ConnectionFigures()> read) {
  connectionFigures_ = std::move(read);
}

std::string Metrics::render(ExpositionFormat format) const {
  Totals totals(routeNames_.size() + 1);
  {
    std::lock_guard<std::mutex> hold(shardsLock_);
    for (const auto& shard : shards_)
      totals.add(*shard);
  }
  Exposition out(format);
  writeRequests(out, totals, routeNames_);
  if (connectionFigures_) writeConnections(out, connectionFigures_());
  writeEvents(out, totals);
  writeStoreSpace(out, storeFolder_);
  writeProcess(out);
  return out.finish();
}

std::string_view Metrics::contentType(ExpositionFormat format) {
  return format == ExpositionFormat::openMetrics
             ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
             : "text/plain; version=0.0.4; charset=utf-8";
}

ExpositionFormat formatAccepted(std::string_view accept) {
  std::string lowered(accept);
  lowerAsciiInPlace(lowered);
  return lowered.find("application/openmetrics-text") != std::string::npos
             ? ExpositionFormat::openMetrics
             : ExpositionFormat::prometheusText;
}

}  // namespace quillbox::core
