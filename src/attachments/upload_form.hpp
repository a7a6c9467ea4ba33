#pragma once

#include "core/http/request_context.hpp"
#include "core/text/multipart_form.hpp"

namespace quillbox::attachments {

// The request's multipart form: the one the server parsed while reading, or else the body
// parsed now (a "gzip" body decompressed first). nullptr when the request carries no readable
// multipart form; the outcome is kept in the request, so later calls do not parse again.
const core::MultipartForm* multipartFormOf(core::RequestContext& ctx);

}  // namespace quillbox::attachments
