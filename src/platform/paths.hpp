#pragma once

#include <string>
#include <string_view>

namespace quillbox::platform {

// Path rules of both platforms; both compile everywhere so both are tested on every host.

// POSIX base name: "" -> "."; trailing "/" dropped; what follows the last "/"; all slashes -> "/".
std::string_view posixBaseName(std::string_view path);
// Windows base name: "\" and "/" separate; "" -> "."; trailing separators dropped; a volume
// name (drive "C:", UNC "\\host\share", device "\\.\X" or "\\?\X") dropped; what follows the
// last separator; nothing left -> "\".
std::string_view windowsBaseName(std::string_view path);
// The length of the leading Windows volume name of path (0 when there is none).
std::size_t windowsVolumeNameLength(std::string_view path);

// The rules of the platform this program is built for.
std::string_view baseName(std::string_view path);
// The separator placed between the levels of an attachment path.
char pathSeparator();
// Whether this platform keeps a property level below the session folder.
#ifdef _WIN32
inline constexpr bool kHasPropLevel = false;
#else
inline constexpr bool kHasPropLevel = true;
#endif

}  // namespace quillbox::platform
