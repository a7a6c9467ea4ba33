#include "hosting/hosting_routes.hpp"

#include "core/dispatch.hpp"

namespace quillbox::hosting {

void addStaticRoute(core::RouteTable& table, core::PeriodicTasks& tasks) {
  (void)table;
  (void)tasks;
}

void addEntryPageFallback(core::RouteTable& table, core::PeriodicTasks& tasks) {
  (void)tasks;
  // Until the front end is hosted, a request that nothing answers gets a plain 404.
  table.use(core::MethodSet::all(), "/", [](core::RequestContext&) -> core::Result {
    return core::errorReplyOf(404);
  });
}

}  // namespace quillbox::hosting
