#include "core/layers/health.hpp"

namespace quillbox::core {

Result handleHealth(RequestContext& ctx) {
  ctx.response.status = 200;
  ctx.response.setBody("ok");
  return {};
}

}  // namespace quillbox::core
