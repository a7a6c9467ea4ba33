#pragma once

#include "core/http/error_reply.hpp"
#include "core/http/request_context.hpp"

namespace quillbox::attachments {

// POST /deleteattachment: removes docs/<id>/<session>[/<prop>]/<filename> (a file, a link or an
// empty folder) and replies {"deleted":true|false,"file":<safe name>,"ok":true}; false when
// there was nothing to remove.
core::Result handleDeleteAttachment(core::RequestContext& ctx);

}  // namespace quillbox::attachments
