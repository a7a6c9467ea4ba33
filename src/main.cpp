// quillbox: an attachment store and front-end host over plain HTTP/1.1.
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "access/access_guard.hpp"
#include "access/access_settings.hpp"
#include "access/access_startup.hpp"
#include "attachments/attachment_routes.hpp"
#include "attachments/durability.hpp"
#include "attachments/resumable/tus_protocol.hpp"
#include "attachments/resumable/tus_routes.hpp"
#include "attachments/sanitize.hpp"
#include "attachments/stale_file_sweep.hpp"
#include "core/http/console_log.hpp"
#include "core/http/server.hpp"
#include "core/http/server_settings.hpp"
#include "core/layers/cors_policy.hpp"
#include "core/layers/health.hpp"
#include "core/layers/options_route.hpp"
#include "core/layers/recover_exceptions.hpp"
#include "core/layers/request_log.hpp"
#include "core/metrics/metrics.hpp"
#include "core/metrics/metrics_listener.hpp"
#include "core/metrics/request_metrics.hpp"
#include "hosting/hosting_routes.hpp"
#include "platform/process.hpp"

using namespace quillbox;

int main() {
  const char* portValue = std::getenv("PORT");
  std::string port =
      portValue && *portValue ? portValue : std::string(core::ServerSettings::kDefaultPort);

  platform::ignoreBrokenPipes();
  platform::endAtStopSignalsAsFirstProcess();
  platform::returnLargeBuffersToTheSystem();
  // Each connection holds a descriptor; let the connection limit be reachable.
  platform::raiseOpenFileLimit(core::ServerSettings::kMaxConnections + 1024);

  // Durable mode is off unless asked for; a value it cannot read stops the start.
  std::optional<bool> durableMode =
      attachments::durableModeOf([](const char* name) { return std::getenv(name); });
  if (!durableMode) core::logFatal("QUILLBOX_DURABLE must be 1 (on) or 0 (off)");
  const attachments::Durability durability =
      *durableMode ? attachments::Durability::durable() : attachments::Durability();

  core::RouteTable table;
  core::Server server(table, 0, core::ServerSettings::kMaxConnections,
                      durability.isOn() ? attachments::kDurableFileThreads : 0);
  // Metrics are off unless their address is set; then each request is counted first of all.
  const char* metricsAddress = std::getenv("QUILLBOX_METRICS_ADDR");
  std::unique_ptr<core::Metrics> metrics;
  if (metricsAddress && *metricsAddress) {
    metrics = std::make_unique<core::Metrics>(std::string(attachments::kStoreRoot));
  }
  core::MetricsShard* backgroundMetrics = metrics ? &metrics->background() : nullptr;
  // Token checking is off unless a key file is set; then every attachment route checks first.
  core::RouteGuard guard;
  if (std::optional<access::AccessSettings> settings =
          access::accessSettingsOf([](const char* name) { return std::getenv(name); })) {
    std::string reason;
    std::shared_ptr<access::AccessControl> control =
        access::startAccessControl(*settings, server, reason, backgroundMetrics);
    if (!control) core::logFatal(reason);
    guard = access::accessGuard(control);
    server.maskCredentialsInRefusals();
  }
  if (metrics) table.use(core::MethodSet::all(), "/", core::countRequests);
  table.use(core::MethodSet::all(), "/", core::recoverExceptions);
  auto requestLog = std::make_shared<core::RequestLog>();
  table.use(core::MethodSet::all(), "/", core::requestLogLayer(requestLog));
  server.every(core::RequestLog::kRefreshInterval, core::requestLogRefresher(requestLog));
  core::CorsPolicy cors;
  cors.allowRequestHeadersBelow(attachments::resumable::kUploadsPath,
                                attachments::resumable::kTusRequestHeaders);
  table.use(core::MethodSet::all(), "/", core::corsLayer(std::move(cors)));
  table.add({core::Method::Options}, "/*", core::MatchKind::anyPath, {core::handleOptions});
  table.add({core::Method::Get, core::Method::Head}, "/health", core::MatchKind::exact,
            {core::handleHealth});
  hosting::addStaticRoute(table, server);
  attachments::addAttachmentRoutes(table, guard, durability);
  attachments::addDownloadRoute(table, hosting::siteMediaTypes(), guard);
  attachments::resumable::addResumableUploadRoutes(table, guard, durability);
  hosting::addEntryPageFallback(table, server);

  core::writeStderrLine("quillbox starting, listening on :" + port);
  if (durability.isOn()) {
    core::writeStderrLine("durable mode: a change is replied to once it is on the disk");
  }
  if (auto failure = server.listen(port)) core::logFatal("failed to listen: " + *failure);
  std::unique_ptr<core::MetricsListener> metricsListener;
  if (metrics) {
    metrics->nameRoutes(table.routeNames());
    server.countInto(*metrics);
    metricsListener = std::make_unique<core::MetricsListener>(*metrics);
    if (auto failure = metricsListener->listen(metricsAddress)) {
      core::logFatal("failed to listen for metrics on " + std::string(metricsAddress) + ": " +
                     *failure);
    }
    core::writeStderrLine("metrics on http://" + std::string(metricsAddress) + "/metrics");
    metricsListener->start();
  }
  // What killed processes left in the store, and resumable uploads that expired, go in the
  // background, so that a large store never delays the start; a pass runs for as long as it
  // needs beside the requests, now and every few minutes.
  std::thread([backgroundMetrics] {
    platform::lowerThisThreadsPriority();
    attachments::sweepStoreForever("docs", backgroundMetrics);
  }).detach();
  auto failure = server.serve();
  core::logFatal(failure.value_or("serving ended"));
}
