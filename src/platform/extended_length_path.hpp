#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// How the Windows layer spells every path it hands to the system. The rules need no system call,
// so they compile, and are tested, on every host.
namespace quillbox::platform {

// Paths that begin with this are taken as they are, up to 32,767 UTF-16 units, and not cut at
// the classic 260 characters.
inline constexpr std::string_view kExtendedLengthPrefix = R"(\\?\)";

// The longest path the file calls take without the prefix: 260 less the terminating NUL.
inline constexpr std::size_t kMaxPlainPathLength = 259;

// path, made absolute against workingDirectory (an absolute path, as the system reports it) and
// normalised, behind the extended-length prefix: "\\?\C:\a\b", or "\\?\UNC\host\share\a" for a
// share. Either slash separates, runs of separators count as one, "." levels are dropped and
// ".." removes the level before it but never the volume. Names are otherwise kept as they are:
// trailing dots and spaces stay part of a name, and CON or NUL are names like any other, not
// devices. A path that already has the prefix is returned unchanged. nullopt when path holds a
// NUL byte, or when it is relative (or rooted, or a drive-relative "C:x") and workingDirectory
// is not absolute, or when it names a share without the share's name.
std::optional<std::string> extendedLengthPath(std::string_view path,
                                              std::string_view workingDirectory);

// What the file calls can take whole: a path with the extended-length prefix, or a short one.
// Length is counted in the system's units (UTF-16 on Windows).
template <typename Char>
bool isWholeSystemPath(std::basic_string_view<Char> path) {
  if (path.size() <= kMaxPlainPathLength) return true;
  if (path.size() < kExtendedLengthPrefix.size()) return false;
  for (std::size_t i = 0; i < kExtendedLengthPrefix.size(); ++i) {
    if (path[i] != static_cast<Char>(kExtendedLengthPrefix[i])) return false;
  }
  return true;
}

}  // namespace quillbox::platform
