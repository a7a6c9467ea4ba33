#include "platform/contained_file.hpp"

#include <windows.h>

#include <optional>
#include <string_view>

#include "platform/paths.hpp"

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
    error = openError;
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
