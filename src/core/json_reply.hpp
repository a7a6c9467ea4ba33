#pragma once

#include "core/json_writer.hpp"
#include "core/request_context.hpp"

namespace quillbox::core {

// Status 200, Content-Type "application/json" (replacing any set before) and the compact JSON
// text of value as the body.
void writeJsonReply(RequestContext& ctx, const JsonValue& value);

}  // namespace quillbox::core
