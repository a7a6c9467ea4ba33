#pragma once

#include <optional>
#include <string>

#include "core/http/request_context.hpp"

namespace quillbox::access {

// The token a request carries: "Authorization: Bearer <token>", or else an "access_token" form
// value (the query string, a URL-encoded or a multipart body), for plain links and HTML forms.
// nullopt when it carries none; an empty string when the header names the scheme alone.
std::optional<std::string> bearerTokenOf(core::RequestContext& ctx);

}  // namespace quillbox::access
