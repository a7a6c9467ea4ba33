// quillbox: an attachment store and front-end host over plain HTTP/1.1.
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "access/access_guard.hpp"
#include "access/access_settings.hpp"
#include "access/access_startup.hpp"
#include "attachments/attachment_routes.hpp"
#include "attachments/resumable/tus_routes.hpp"
#include "attachments/stale_file_sweep.hpp"
#include "core/http/console_log.hpp"
#include "core/http/server.hpp"
#include "core/http/server_settings.hpp"
#include "core/layers/cors_policy.hpp"
#include "core/layers/health.hpp"
#include "core/layers/options_route.hpp"
#include "core/layers/recover_exceptions.hpp"
#include "core/layers/request_log.hpp"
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

  core::RouteTable table;
  core::Server server(table);
  // Token checking is off unless a key file is set; then every attachment route checks first.
  core::RouteGuard guard;
  if (std::optional<access::AccessSettings> settings =
          access::accessSettingsOf([](const char* name) { return std::getenv(name); })) {
    std::string reason;
    std::shared_ptr<access::AccessControl> control =
        access::startAccessControl(*settings, server, reason);
    if (!control) core::logFatal(reason);
    guard = access::accessGuard(control);
    server.maskCredentialsInRefusals();
  }
  table.use(core::MethodSet::all(), "/", core::recoverExceptions);
  auto requestLog = std::make_shared<core::RequestLog>();
  table.use(core::MethodSet::all(), "/", core::requestLogLayer(requestLog));
  server.every(core::RequestLog::kRefreshInterval, core::requestLogRefresher(requestLog));
  table.use(core::MethodSet::all(), "/", core::corsLayer(core::CorsPolicy()));
  table.add({core::Method::Options}, "/*", core::MatchKind::anyPath, {core::handleOptions});
  table.add({core::Method::Get, core::Method::Head}, "/health", core::MatchKind::exact,
            {core::handleHealth});
  hosting::addStaticRoute(table, server);
  attachments::addAttachmentRoutes(table, guard);
  attachments::addDownloadRoute(table, hosting::siteMediaTypes(), guard);
  attachments::resumable::addResumableUploadRoutes(table, guard);
  hosting::addEntryPageFallback(table, server);

  core::writeStderrLine("quillbox starting, listening on :" + port);
  if (auto failure = server.listen(port)) core::logFatal("failed to listen: " + *failure);
  // What killed processes left in the store, and resumable uploads that expired, go in the
  // background, so that a large store never delays the start; a pass runs for as long as it
  // needs beside the requests, now and every few minutes.
  std::thread([] {
    platform::lowerThisThreadsPriority();
    attachments::sweepStoreForever("docs");
  }).detach();
  auto failure = server.serve();
  core::logFatal(failure.value_or("serving ended"));
}
