#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/multipart_form.hpp"

namespace quillbox::core {

// The most parts a form may have; one more makes the body unreadable.
inline constexpr std::size_t kMaxMultipartParts = 1000;

// Bounds on the header block of one part, blank line included. Browsers send two short lines;
// the size leaves room for a long percent-encoded file name.
inline constexpr std::size_t kMaxPartHeaderBytes = 8 * 1024;
inline constexpr std::size_t kMaxPartHeaderLines = 64;

// The boundary of a Content-Type value, or nullopt. The type must begin with exactly
// "multipart/form-data" (lower case) directly followed by ";"; among the ";"-separated
// parameters (spaces after each ";" skipped) the first that begins with exactly "boundary="
// gives the value up to the next ";", with one pair of surrounding double quotes removed.
// An empty value counts as none.
std::optional<std::string_view> multipartBoundary(std::string_view contentType);

// Parses a multipart/form-data body (RFC 7578; "filename*" of RFC 2231 accepted). The parts
// view body, which must outlive the form. Line ends are CRLF only: a bare LF does not end a
// boundary or header line, since accepting it would leave unclear whether a CR before the next
// boundary is content. Text before the first boundary and after the closing one is ignored;
// "--" right after a boundary closes the body, also when no part came before it. Part header
// names compare without regard to case; a line that starts with a blank continues the field
// before it.
// A part whose Content-Disposition is missing, malformed, not of type "form-data" or has no
// non-empty "name" is left out, but still counts towards kMaxMultipartParts. On failure
// (boundary not found, no closing boundary, truncated or oversized part headers, more than
// kMaxMultipartParts parts) returns nullopt and sets error to a short description (used after
// "cannot read multipart/form-data body: ").
std::optional<MultipartForm> parseMultipart(std::string_view body, std::string_view boundary,
                                            std::string& error);

}  // namespace quillbox::core
