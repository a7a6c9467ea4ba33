#pragma once

#include <string>
#include <string_view>

#include "core/http/request_context.hpp"

namespace quillbox::attachments {

// The form value of key: the first non-empty of the first occurrence of key in the query string,
// in the URL-encoded body (only when Content-Type begins with
// "application/x-www-form-urlencoded" as written) and among the plain fields of a readable
// multipart form. Keys compare exactly. Empty when no source gives a value.
std::string formValue(core::RequestContext& ctx, std::string_view key);

}  // namespace quillbox::attachments
