#pragma once

#include "core/http/request_context.hpp"

namespace quillbox::core {

// The outermost layer: turns an exception thrown anywhere below into a failure value. A thrown
// ErrorReply is used as it is; anything else becomes a 500 failure with the value's text.
Result recoverExceptions(RequestContext& ctx);

}  // namespace quillbox::core
