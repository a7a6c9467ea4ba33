#include "core/http/json_reply.hpp"

namespace quillbox::core {

void writeJsonReply(RequestContext& ctx, const JsonValue& value) {
  ctx.response.status = 200;
  ctx.response.headers.set("Content-Type", "application/json");
  ctx.response.setBody(toJson(value));
}

}  // namespace quillbox::core
