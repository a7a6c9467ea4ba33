#pragma once

#include "attachments/request_records.hpp"
#include "core/http/request_context.hpp"

namespace quillbox::attachments {

// The request records of the listing and deletion endpoints, resolved and sanitised: the body
// is decoded once, then each member takes its body value sanitised (safePathToken, or
// safeFilename for Filename), or, when that is empty, its form value ("id", "session", "prop",
// "filename") sanitised the same way. An empty member is a missing field. Where the platform
// has no property level, Prop stays empty.
SessionQuery resolveSessionQuery(core::RequestContext& ctx);
AttachmentQuery resolveAttachmentQuery(core::RequestContext& ctx);
AttachmentRef resolveAttachmentRef(core::RequestContext& ctx);

}  // namespace quillbox::attachments
