#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/http/route_table.hpp"

namespace quillbox::core {

// What a guarded route does with the files of the user it names.
enum class AccessKind { read, write };

// The user folder a request speaks for, as the store sanitises it (empty when it names none);
// nullopt when the request is not the route's own and passes on unchecked.
using RequestUser = std::optional<std::string> (*)(RequestContext&);

// Makes the layer that runs before a guarded route's handler. Empty: routes are open, and are
// registered exactly as without a guard.
using RouteGuard = std::function<Handler(AccessKind, RequestUser)>;

// A route's handlers: the guard's layer first, when there is a guard.
inline std::vector<Handler> guardedHandlers(const RouteGuard& guard, AccessKind kind,
                                            RequestUser user, Handler handler) {
  if (!guard) return {std::move(handler)};
  return {guard(kind, user), std::move(handler)};
}

}  // namespace quillbox::core
