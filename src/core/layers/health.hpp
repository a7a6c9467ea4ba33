#pragma once

#include "core/http/request_context.hpp"

namespace quillbox::core {

// GET and HEAD /health: 200 "ok".
Result handleHealth(RequestContext& ctx);

}  // namespace quillbox::core
