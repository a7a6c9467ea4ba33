#pragma once

#include "attachments/durability.hpp"
#include "core/http/error_reply.hpp"
#include "core/http/request_context.hpp"

namespace quillbox::attachments {

// POST /upload: stores the "documents" file parts of a multipart form in the attachment folder
// named by the form values "user", "session" and (where the platform has it) "prop", and
// replies {"files":[stored names in body order],"ok":true}. Each file replaces its old version
// as a whole, so a failed or concurrent upload never leaves a mixed file behind. In durable mode
// the reply waits until the disk holds the files and their names.
core::Result handleUpload(core::RequestContext& ctx, const Durability& durability = {});

}  // namespace quillbox::attachments
