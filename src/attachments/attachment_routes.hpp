#pragma once

#include <memory>

#include "core/http/route_table.hpp"
#include "hosting/media_types.hpp"

namespace quillbox::attachments {

// Registers the attachment endpoints at their place in the table: upload, listing, deletion.
void addAttachmentRoutes(core::RouteTable& table);
// GET, HEAD and POST /downloadattachment, after the deletion; the media types are the static
// route's. Looks at the file system that holds docs/ once, now (see DownloadReads).
void addDownloadRoute(core::RouteTable& table, std::shared_ptr<const hosting::MediaTypes> types);

}  // namespace quillbox::attachments
