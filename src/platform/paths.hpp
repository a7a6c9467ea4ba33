#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox::platform {

// The path rules of both platforms compile everywhere, so both are tested on every host.
enum class PathRules { posix, windows };

#ifdef _WIN32
inline constexpr PathRules kPathRules = PathRules::windows;
#else
inline constexpr PathRules kPathRules = PathRules::posix;
#endif

// Whether this platform keeps a property level below the session folder.
inline constexpr bool kHasPropLevel = kPathRules == PathRules::posix;

// POSIX base name: "" -> "."; trailing "/" dropped; what follows the last "/"; all slashes -> "/".
std::string_view posixBaseName(std::string_view path);

// Windows base name: "\" and "/" both separate; "" -> "."; trailing separators dropped; a leading
// volume name dropped; what follows the last separator; nothing left -> "\".
std::string_view windowsBaseName(std::string_view path);

// The length of the leading Windows volume name of path, 0 when there is none:
// a drive "C:"; a UNC "\\host\share"; a device "\\.\X", "\\?\X" or "\??\X"; and the device
// forms of UNC, "\\.\UNC\host\share" and "\\?\UNC\host\share". Separators may be either slash.
std::size_t windowsVolumeNameLength(std::string_view path);

std::string_view baseName(std::string_view path, PathRules rules);
// By the rules of the platform this program is built for.
inline std::string_view baseName(std::string_view path) {
  return baseName(path, kPathRules);
}

// The separator placed between the levels of an attachment path.
constexpr char pathSeparator(PathRules rules = kPathRules) {
  return rules == PathRules::windows ? '\\' : '/';
}

// path without any of its trailing "/" characters ("/" itself becomes empty).
constexpr std::string_view withoutTrailingSlashes(std::string_view path) {
  while (!path.empty() && path.back() == '/')
    path.remove_suffix(1);
  return path;
}

// Adds the levels of text to levels, split at the separators of rules ("/", and also "\" for
// Windows): empty and "." levels go, ".." takes the last one away (at the top it is dropped).
void appendPathLevels(std::string_view text, std::vector<std::string_view>& levels,
                      PathRules rules = kPathRules);

// folder, a separator unless folder is empty or already ends with one, then name.
std::string joinPath(const std::string& folder, std::string_view name,
                     PathRules rules = kPathRules);

}  // namespace quillbox::platform
