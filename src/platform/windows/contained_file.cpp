#include "platform/contained_file.hpp"

#include <windows.h>

#include <optional>

#include "platform/paths.hpp"
#include "platform/windows/links.hpp"
#include "platform/windows/system_path.hpp"

namespace quillbox::platform {
namespace {

// Why an open failed: an existing regular file that cannot be opened (no access, locked) is a
// failure of its own; a link or junction that leads nowhere or round in circles is no file.
FsError failureOf(FsError openError, const std::string& path) {
  if (openError != FsError::other) return openError;
  std::optional<windows::SystemPath> wide = windows::systemPath(path);
  DWORD attributes = wide ? ::GetFileAttributesW(wide->get()) : INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    return FsError::notFound;
  }
  return FsError::other;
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
