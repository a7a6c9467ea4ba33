#pragma once

#include <string_view>

#include "attachments/request_records.hpp"
#include "core/http/request_context.hpp"

namespace quillbox::attachments {

enum class BodyKind { none, json, urlEncoded, multipart, xml };

// How a body of this Content-Type value is decoded. The type is read in lower case with
// everything from the first ";" dropped; a "+" before that ";" classifies by the suffix after
// it, the major type kept (application/vnd.api+json reads as application/json).
BodyKind classifyContentType(std::string_view contentType);

// The members the request body gives, by its Content-Type (JSON and XML after content
// decoding). Never fails: what cannot be decoded stays empty. Where the platform has no
// property level, Prop stays empty.
AttachmentRef decodeBody(core::RequestContext& ctx);

}  // namespace quillbox::attachments
