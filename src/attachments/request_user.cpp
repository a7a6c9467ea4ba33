#include "attachments/request_user.hpp"

#include "attachments/form_value.hpp"
#include "attachments/request_fields.hpp"
#include "attachments/sanitize.hpp"

namespace quillbox::attachments {

std::optional<std::string> uploadUserOf(core::RequestContext& ctx) {
  return safePathToken(formValue(ctx, "user"));
}

std::optional<std::string> requestedUserOf(core::RequestContext& ctx) {
  return resolveSessionQuery(ctx).ID;
}

}  // namespace quillbox::attachments
