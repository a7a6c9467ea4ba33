#pragma once

#include "core/http/error_reply.hpp"
#include "core/http/request_context.hpp"

namespace quillbox::attachments {

// POST /loadattachments: the names of the entries of docs/<id>/<session>[/<prop>] that are not
// real directories, in byte order, as a JSON array; [] when the folder does not exist.
core::Result handleLoadAttachments(core::RequestContext& ctx);

// POST /loadattachmentslist: for each sub-folder of docs/<id>/<session> whose name has a
// non-empty path token, its on-disk name mapped to its file list, as a JSON object; {} when the
// session folder does not exist. Sub-folders that cannot be read are left out.
core::Result handleLoadAttachmentsList(core::RequestContext& ctx);

}  // namespace quillbox::attachments
