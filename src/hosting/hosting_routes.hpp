#pragma once

#include "core/route_table.hpp"

namespace quillbox::hosting {

// The static site over ./static (GET and HEAD), registered before the attachment endpoints.
void addStaticRoute(core::RouteTable& table);
// The entry-page fallback: the last entry, for every method and path.
void addEntryPageFallback(core::RouteTable& table);

}  // namespace quillbox::hosting
