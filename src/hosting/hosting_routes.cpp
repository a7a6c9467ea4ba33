#include "hosting/hosting_routes.hpp"

#include <memory>

#include "hosting/entry_page.hpp"
#include "hosting/media_types.hpp"
#include "hosting/static_site.hpp"
#include "platform/current_directory.hpp"

namespace quillbox::hosting {

// The host's tables are read once, by the first caller; every route shares the result.
const std::shared_ptr<const MediaTypes>& siteMediaTypes() {
  static const std::shared_ptr<const MediaTypes> types =
      std::make_shared<const MediaTypes>(MediaTypes::withHostTables(usualHostTables()));
  return types;
}

void addStaticRoute(core::RouteTable& table, core::PeriodicTasks& tasks) {
  std::string error;
  auto site = std::make_shared<const StaticSite>(staticRootIn(platform::currentDirectory(error)),
                                                 siteMediaTypes(), tasks);
  table.use(
      {core::Method::Get, core::Method::Head}, "/",
      [site](core::RequestContext& ctx) { return serveStatic(ctx, *site); }, "static");
}

void addEntryPageFallback(core::RouteTable& table, core::PeriodicTasks& tasks) {
  auto page = std::make_shared<const EntryPage>(siteMediaTypes(), tasks);
  table.use(
      core::MethodSet::all(), "/",
      [page](core::RequestContext& ctx) { return serveEntryPage(ctx, *page); }, "entry_page");
}

}  // namespace quillbox::hosting
