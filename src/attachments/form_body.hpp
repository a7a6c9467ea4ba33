#pragma once

#include <string_view>

#include "attachments/request_records.hpp"
#include "core/text/multipart_form.hpp"

namespace quillbox::attachments {

// The members of a URL-encoded body, read exactly as received. Keys match member names
// case-insensitively; for a key given several times the last value counts, an empty one too.
AttachmentRef decodeUrlEncodedBody(std::string_view body);

// The members given by the plain (non-file) fields of a multipart form, by the same rules.
AttachmentRef decodeMultipartFields(const core::MultipartForm& form);

}  // namespace quillbox::attachments
