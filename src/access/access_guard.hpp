#pragma once

#include <memory>

#include "access/access_control.hpp"
#include "core/http/route_guard.hpp"

namespace quillbox::access {

// The realm of every challenge.
inline constexpr std::string_view kRealm = "quillbox";

// Admits a request to the files of user for kind, or returns the refusal: 401 with a
// "WWW-Authenticate: Bearer" challenge when no token came or it fails its checks ("invalid_token"
// when one came); 403 when it is for another user, and with "insufficient_scope" when its scope
// does not allow kind. A refusal's body never holds anything taken from the token.
core::Result admitRequest(const AccessControl& control, core::RequestContext& ctx,
                          core::AccessKind kind, const std::string& user, double now);

// The guard for the attachment routes: each guarded route checks its request before its handler
// runs, so a refused request changes nothing.
core::RouteGuard accessGuard(std::shared_ptr<const AccessControl> control);

}  // namespace quillbox::access
