#pragma once

#include <optional>
#include <string>

#include "core/http/request_context.hpp"

namespace quillbox::attachments {

// The user folder a request names, sanitised as the store sanitises it (empty: none), for the
// access check that runs before the handler. An upload names it in its "user" form value; the
// listings, the deletion and the download as "id", resolved as their handlers resolve it.
std::optional<std::string> uploadUserOf(core::RequestContext& ctx);
std::optional<std::string> requestedUserOf(core::RequestContext& ctx);

}  // namespace quillbox::attachments
