#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillbox::core {

// The URL- and file-name-safe base64 alphabet ("-" and "_" for "+" and "/"), without padding,
// as signed tokens and key sets write their binary parts.

// nullopt for padding, any byte outside the alphabet, a length that leaves one character over,
// or unused low bits that are not zero: each byte string has exactly one accepted text.
std::optional<std::string> decodeBase64Url(std::string_view text);

std::string encodeBase64Url(std::string_view bytes);

}  // namespace quillbox::core
