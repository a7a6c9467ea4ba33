#pragma once

#include "core/periodic_tasks.hpp"
#include "core/route_table.hpp"

namespace quillbox::hosting {

// The static site over ./static (GET and HEAD), registered before the attachment endpoints.
void addStaticRoute(core::RouteTable& table, core::PeriodicTasks& tasks);
// The entry-page fallback: the last entry, for every method and path.
void addEntryPageFallback(core::RouteTable& table, core::PeriodicTasks& tasks);

}  // namespace quillbox::hosting
