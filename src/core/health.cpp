#include "core/health.hpp"

#include "core/dispatch.hpp"

namespace quillbox::core {

Result handleHealth(RequestContext& ctx) {
  ctx.response.status = 200;
  ctx.response.setBody("ok");
  return {};
}

Result handleOptions(RequestContext& ctx) {
  writeStatusOnly(ctx, 204);
  return {};
}

}  // namespace quillbox::core
