#pragma once

#include "core/http/error_reply.hpp"
#include "core/http/request_context.hpp"
#include "hosting/media_types.hpp"

namespace quillbox::attachments {

// GET, HEAD and POST /downloadattachment: sends docs/<id>/<session>[/<prop>]/<filename> back,
// with the fields of the deletion resolved the same way. Stored files are untrusted: they go
// out as attachments (inline only for types on a safe list, when "inline" is "1"), never
// sniffed, and sandboxed should a browser display them. GET and HEAD honour If-Modified-Since,
// If-Range and a single byte range. 404 "file not found" for anything that is not a regular
// file inside docs once links are followed.
core::Result handleDownloadAttachment(core::RequestContext& ctx,
                                      const hosting::MediaTypes& mediaTypes);

}  // namespace quillbox::attachments
