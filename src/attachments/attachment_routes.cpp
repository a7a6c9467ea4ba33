#include "attachments/attachment_routes.hpp"

namespace quillbox::attachments {

void addAttachmentRoutes(core::RouteTable& table) {
  (void)table;
}

}  // namespace quillbox::attachments
