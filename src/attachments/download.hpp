#pragma once

#include <optional>

#include "attachments/version_read.hpp"
#include "core/http/error_reply.hpp"
#include "core/http/request_context.hpp"
#include "hosting/media_types.hpp"

namespace quillbox::attachments {

// How downloads read the store, decided once at start from the file system that holds it.
struct DownloadReads {
  // Set where open files can vanish (platform/vanishing_files.hpp): files up to
  // kWholeReadLimit are read whole, from this budget, before the reply's head, and a file that
  // vanishes meanwhile is opened again by name. Unset, files are streamed as opened.
  std::optional<ReadBudget> wholeReads;
};

// GET, HEAD and POST /downloadattachment: sends docs/<id>/<session>[/<prop>]/<filename> back,
// with the fields of the deletion resolved the same way. Stored files are untrusted: they go
// out as attachments (inline only for types on a safe list, when "inline" is "1"), never
// sniffed, and sandboxed should a browser display them. GET and HEAD honour If-Modified-Since,
// If-Range and a single byte range. 404 "file not found" for anything that is not a regular
// file inside docs once links are followed. A reply is always one whole version of the file;
// should a streamed file vanish part-way, the connection ends instead.
core::Result handleDownloadAttachment(core::RequestContext& ctx,
                                      const hosting::MediaTypes& mediaTypes,
                                      const DownloadReads& reads);

}  // namespace quillbox::attachments
