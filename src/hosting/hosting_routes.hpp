#pragma once

#include <memory>

#include "core/http/periodic_tasks.hpp"
#include "core/http/route_table.hpp"
#include "hosting/media_types.hpp"

namespace quillbox::hosting {

// The media types of the static route: the built-in table and the host's, read on first use.
const std::shared_ptr<const MediaTypes>& siteMediaTypes();

// The static site over ./static (GET and HEAD), registered before the attachment endpoints.
void addStaticRoute(core::RouteTable& table, core::PeriodicTasks& tasks);
// The entry-page fallback: the last entry, for every method and path.
void addEntryPageFallback(core::RouteTable& table, core::PeriodicTasks& tasks);

}  // namespace quillbox::hosting
