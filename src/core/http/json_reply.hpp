#pragma once

#include "core/http/request_context.hpp"
#include "core/text/json_writer.hpp"

namespace quillbox::core {

// Status 200, Content-Type "application/json" (replacing any set before) and the compact JSON
// text of value as the body.
void writeJsonReply(RequestContext& ctx, const JsonValue& value);

}  // namespace quillbox::core
