#pragma once

#include "attachments/durability.hpp"
#include "core/http/error_reply.hpp"
#include "core/http/request_context.hpp"

namespace quillbox::attachments {

// POST /deleteattachment: removes docs/<id>/<session>[/<prop>]/<filename> (a file, a link or an
// empty folder) and replies {"deleted":true|false,"file":<safe name>,"ok":true}; false when
// there was nothing to remove. In durable mode "deleted":true waits until the disk holds the
// removal.
core::Result handleDeleteAttachment(core::RequestContext& ctx, const Durability& durability = {});

}  // namespace quillbox::attachments
