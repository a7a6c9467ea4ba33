#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/multipart_form.hpp"

namespace quillbox::core {

// The most parts a form may have; one more makes the body unreadable.
inline constexpr std::size_t kMaxMultipartParts = 1000;

// The boundary of a Content-Type value, or nullopt. The type must begin with exactly
// "multipart/form-data" (lower case) directly followed by ";"; among the ";"-separated
// parameters (spaces after each ";" skipped) the first that begins with exactly "boundary="
// gives the value up to the next ";", with one pair of surrounding double quotes removed.
// An empty value counts as none.
std::optional<std::string_view> multipartBoundary(std::string_view contentType);

// Parses a multipart/form-data body (RFC 7578; "filename*" of RFC 2231 accepted). The parts
// view body, which must outlive the form. On failure returns nullopt and sets error to a short
// description (used after "cannot read multipart/form-data body: ").
std::optional<MultipartForm> parseMultipart(std::string_view body, std::string_view boundary,
                                            std::string& error);

}  // namespace quillbox::core
