#pragma once

#include "core/http/request_context.hpp"

namespace quillbox::core {

// OPTIONS on any path that the cross-origin layer did not answer: 204, no body.
Result handleOptions(RequestContext& ctx);

}  // namespace quillbox::core
