#pragma once

#include "core/request_context.hpp"

namespace quillbox::core {

// GET and HEAD /health: 200 "ok".
Result handleHealth(RequestContext& ctx);

// OPTIONS on any path that the cross-origin layer did not answer: 204, no body.
Result handleOptions(RequestContext& ctx);

}  // namespace quillbox::core
