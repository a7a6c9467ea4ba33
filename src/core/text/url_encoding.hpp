#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillbox::core {

// Decodes "%" followed by two hexadecimal digits into that byte; any other "%" stays as it is.
// With plusIsSpace, "+" stands for a space (form encoding); without, it stays "+" (paths).
std::string percentDecode(std::string_view text, bool plusIsSpace);

// Walks the pairs of a URL-encoded text (a query string or a form body): pairs are separated
// by "&", key and value split at the first "=", both decoded with plusIsSpace. Empty pairs are
// skipped; a pair without "=" has an empty value. visit(key, value) returns false to stop.
template <class Visit>
void forEachFormPair(std::string_view text, Visit&& visit);

// The decoded value of the first pair whose decoded key equals key exactly; nullopt when no
// pair has that key (an empty value is a value).
std::optional<std::string> firstFormValue(std::string_view text, std::string_view key);

}  // namespace quillbox::core

#include "core/text/url_encoding_impl.hpp"
