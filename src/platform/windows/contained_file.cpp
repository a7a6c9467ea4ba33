#include "platform/contained_file.hpp"

#include <windows.h>

#include <optional>
#include <string_view>

#include "platform/paths.hpp"
#include "platform/windows/wide_text.hpp"

namespace quillbox::platform {
namespace {

// The name the system gives the open file or folder once every link and junction on the way
// is followed.
std::optional<std::wstring> finalPathOf(const OpenFile& file) {
  HANDLE handle = reinterpret_cast<HANDLE>(file.nativeHandle());
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    // A result that fits comes without its terminating NUL; otherwise n is the size needed.
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(n);
  }
}

// Why an open failed: an existing regular file that cannot be opened (no access, locked) is a
// failure of its own; a link or junction that leads nowhere or round in circles is no file.
FsError failureOf(FsError openError, const std::string& path) {
  if (openError != FsError::other) return openError;
  std::optional<std::wstring> wide = windows::widePath(path);
  DWORD attributes = wide ? ::GetFileAttributesW(wide->c_str()) : INVALID_FILE_ATTRIBUTES;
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

  OpenFile folder = OpenFile::open(root, openError);
  if (!folder.isOpen()) return {};
  std::optional<std::wstring> folderPath = finalPathOf(folder);
  std::optional<std::wstring> filePath = finalPathOf(file);
  if (!folderPath || !filePath) return {};
  std::wstring prefix = *folderPath;
  if (prefix.empty() || prefix.back() != L'\\') prefix += L'\\';
  if (filePath->size() <= prefix.size() || !filePath->starts_with(prefix)) return {};
  status = *opened;
  error = FsError::none;
  return file;
}

}  // namespace quillbox::platform
