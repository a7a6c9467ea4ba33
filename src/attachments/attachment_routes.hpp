#pragma once

#include "core/route_table.hpp"

namespace quillbox::attachments {

// Registers the attachment endpoints at their place in the table: upload, listing, deletion.
void addAttachmentRoutes(core::RouteTable& table);

}  // namespace quillbox::attachments
