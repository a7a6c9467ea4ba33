#pragma once

#include <memory>

#include "attachments/durability.hpp"
#include "core/http/route_guard.hpp"
#include "core/http/route_table.hpp"
#include "hosting/media_types.hpp"

namespace quillbox::attachments {

// Registers the attachment endpoints at their place in the table: upload, listing, deletion.
// With a guard each checks its request first: listings read, upload and deletion write. Upload
// and deletion reply as durability says.
void addAttachmentRoutes(core::RouteTable& table, const core::RouteGuard& guard = {},
                         const Durability& durability = {});
// GET, HEAD and POST /downloadattachment, after the deletion; the media types are the static
// route's. Looks at the file system that holds docs/ once, now (see DownloadReads). With a
// guard each download is checked first as a read.
void addDownloadRoute(core::RouteTable& table, std::shared_ptr<const hosting::MediaTypes> types,
                      const core::RouteGuard& guard = {});

}  // namespace quillbox::attachments
