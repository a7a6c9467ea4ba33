#pragma once

#include <cstdint>
#include <string_view>

#include "platform/fs.hpp"

// How the Windows layer tells links from files and folders. Symbolic links and junctions are
// reparse points there: an entry with the reparse-point attribute and a tag that says what kind.
// These rules need no system call, so they are tested on every host.
namespace quillbox::platform::windows {

// The system's values (FILE_ATTRIBUTE_*, IO_REPARSE_TAG_*); fs.cpp checks them against its
// headers.
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeDevice = 0x40;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;
inline constexpr std::uint32_t kTagMountPoint = 0xA0000003;  // junctions and mounted volumes
inline constexpr std::uint32_t kTagSymlink = 0xA000000C;
inline constexpr std::uint32_t kTagAppExecLink = 0x8000001B;
inline constexpr std::uint32_t kTagAfUnix = 0x80000023;
inline constexpr std::uint32_t kTagLxFifo = 0x80000024;
inline constexpr std::uint32_t kTagLxCharacterDevice = 0x80000025;
inline constexpr std::uint32_t kTagLxBlockDevice = 0x80000026;
// Set in the tag of every reparse point that stands for another name: symbolic links,
// junctions, the Linux subsystem's links and the like.
inline constexpr std::uint32_t kTagNameSurrogate = 0x20000000;

// The kind of a directory entry from its attributes and, for a reparse point, its tag. A link
// of any kind is a link, whatever it names, so that it is never followed. Other reparse points
// (files kept in the cloud, deduplicated or compressed ones) are the files or folders they seem
// to be, except sockets, the Linux subsystem's special files and the aliases that start apps.
constexpr EntryKind entryKindOf(std::uint32_t attributes, std::uint32_t reparseTag) {
  if (attributes & kAttributeReparsePoint) {
    if (reparseTag & kTagNameSurrogate) return EntryKind::symlink;
    switch (reparseTag) {
      case kTagAppExecLink:
      case kTagAfUnix:
      case kTagLxFifo:
      case kTagLxCharacterDevice:
      case kTagLxBlockDevice: return EntryKind::other;
      default: break;
    }
  }
  if (attributes & kAttributeDevice) return EntryKind::other;
  if (attributes & kAttributeDirectory) return EntryKind::directory;
  return EntryKind::regular;
}

// Whether path lies inside folder (or is folder), both as the system reports the final path of
// an open file: the same volume spelling and the names as stored, so a plain comparison by
// whole levels is exact, and a mismatch in spelling can only refuse.
constexpr bool isWithinFolder(std::wstring_view path, std::wstring_view folder) {
  while (!folder.empty() && folder.back() == L'\\')
    folder.remove_suffix(1);
  if (folder.empty() || !path.starts_with(folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == L'\\';
}

}  // namespace quillbox::platform::windows
