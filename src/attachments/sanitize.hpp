#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/paths.hpp"

namespace quillbox::attachments {

using platform::PathRules;

// The longest path token and the longest safe file name, in bytes.
inline constexpr std::size_t kMaxPathTokenLength = 128;
inline constexpr std::size_t kMaxFilenameLength = 255;

// Trims characters with the Unicode White_Space property, read as UTF-8, from both ends; a byte
// sequence that is not valid UTF-8 stops the trim on that side.
std::string_view trimWhiteSpace(std::string_view text);

// A folder level (user, session, property): empty, or 1 to 128 bytes of [A-Za-z0-9._-] that
// neither begins with nor (unless cut) ends with ".", "_" or "-". Empty means rejected or
// missing. Every run of other bytes becomes one "_", but "/" and "\" each become their own "_".
std::string safePathToken(std::string_view text);

// A file name: empty, or 1 to 255 bytes without "/" or "\" that is not "." or "..". It is the
// trimmed base name by the given path rules (the platform's by default), otherwise as received;
// empty means rejected or missing. By the Windows rules trailing dots and spaces are dropped
// (after the cut at 255 bytes), and device names, streams and names that leave nothing are
// rejected.
std::string safeFilename(std::string_view name, PathRules rules);
inline std::string safeFilename(std::string_view name) {
  return safeFilename(name, platform::kPathRules);
}

// The folder below the working directory that holds every attachment folder.
inline constexpr std::string_view kStoreRoot = "docs";

// docs/<user>/<session>[/<prop>] with the platform's separator. user and session must be
// non-empty tokens; an empty prop (or a platform without the property level) leaves it out. On
// Windows a level's trailing dots are left out, as Windows itself would leave them out.
std::string attachmentFolder(std::string_view user, std::string_view session,
                             std::string_view prop);

}  // namespace quillbox::attachments
