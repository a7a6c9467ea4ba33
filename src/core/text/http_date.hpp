#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::core {

// The IMF-fixdate form of an HTTP date, always GMT: "Sun, 06 Nov 1994 08:49:37 GMT".
inline constexpr std::size_t kHttpDateLength = 29;
std::string formatHttpDate(std::time_t seconds);

// Parses an IMF-fixdate (only that form); nullopt when the text is not one.
std::optional<std::time_t> parseHttpDate(std::string_view text);

}  // namespace quillbox::core
