#include "core/layers/options_route.hpp"

#include "core/http/dispatch.hpp"

namespace quillbox::core {

Result handleOptions(RequestContext& ctx) {
  writeStatusOnly(ctx, 204);
  return {};
}

}  // namespace quillbox::core
