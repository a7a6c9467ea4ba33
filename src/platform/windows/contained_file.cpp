#include "platform/contained_file.hpp"

#include <windows.h>

#include <optional>

#include "platform/paths.hpp"
#include "platform/windows/links.hpp"

namespace quillbox::platform {
namespace {

// Why an open failed: an existing regular file that cannot be opened (no access, locked) is a
// failure of its own; a link or junction that leads nowhere or round in circles, a folder or a
// special file is no file to send.
FsError failureOf(FsError openError, const std::string& path) {
  if (openError != FsError::other) return openError;
  EntryKind kind = EntryKind::other;
  if (windows::entryKindAt(path, kind) != FsError::none) return FsError::notFound;
  return kind == EntryKind::regular ? FsError::other : FsError::notFound;
}

}  // namespace

OpenFile openRegularFileInside(const std::string& root, const std::string& path, FileStatus& status,
                               FsError& error) {
  error = FsError::notFound;
  // A NUL would end the name early; a ":" after the volume names a stream of another file.
  if (path.find('\0') != std::string::npos ||
      path.find(':', windowsVolumeNameLength(path)) != std::string::npos) {
    return {};
  }
  FsError openError = FsError::none;
  OpenFile file = OpenFile::open(path, openError);
  if (!file.isOpen()) {
    error = failureOf(openError, path);
    return {};
  }
  std::optional<FileStatus> opened = file.status();
  if (!opened || opened->kind != FileKind::regular) return {};

  if (!windows::opensWithin(file, root)) return {};
  status = *opened;
  error = FsError::none;
  return file;
}

}  // namespace quillbox::platform
