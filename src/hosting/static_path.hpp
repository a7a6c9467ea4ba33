#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.hpp"

namespace quillbox::hosting {

// Maps a request path (as sent, not decoded) to the path below the static root: decoded,
// "." and ".." resolved without ever climbing above the root, repeated "/" collapsed and
// trailing "/" removed. "/" and "/app.js/" give "" and "/app.js"; any other result starts with
// "/". nullopt when the decoded path holds a NUL byte. Windows rules also treat "\" as a
// separator.
std::optional<std::string> mapStaticPath(std::string_view requestPath,
                                         platform::PathRules rules = platform::kPathRules);

}  // namespace quillbox::hosting
