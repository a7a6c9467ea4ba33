#pragma once

#include <string_view>

#include "attachments/request_records.hpp"

namespace quillbox::attachments {

// The members of a JSON body. The body must be exactly one object; anything else, or any syntax
// error, gives all members empty. Member names match exactly, else case-insensitively; only
// string values fill a member (the last occurrence counts); other values leave it unchanged.
// Bytes that are not valid UTF-8 read as U+FFFD, one per byte.
AttachmentRef decodeJsonBody(std::string_view body);

}  // namespace quillbox::attachments
