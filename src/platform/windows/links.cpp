#include "platform/windows/links.hpp"

#include <windows.h>

#include "platform/windows/reparse_points.hpp"
#include "platform/windows/system_files.hpp"
#include "platform/windows/system_path.hpp"

namespace quillbox::platform::windows {
namespace {

// The path the system reached for handle, links followed, in the extended-length form.
std::optional<std::wstring> finalPathOf(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    // Too small a buffer is answered with the size needed, terminator included.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);
  }
}

}  // namespace

FsError entryKindAt(const std::string& path, EntryKind& kind) {
  kind = EntryKind::other;
  std::optional<SystemPath> wide = systemPath(path);
  if (!wide) return FsError::other;
  HANDLE handle = ::CreateFileW(
      wide->get(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fsErrorOf(::GetLastError());
  FILE_ATTRIBUTE_TAG_INFO info{};
  const bool known =
      ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info) != 0;
  const DWORD error = known ? DWORD{ERROR_SUCCESS} : ::GetLastError();
  ::CloseHandle(handle);
  if (!known) return fsErrorOf(error);
  kind = entryKindOf(info.FileAttributes, info.ReparseTag);
  return FsError::none;
}

bool opensWithin(const OpenFile& file, const std::string& folder) {
  if (!file.isOpen()) return false;
  std::optional<std::wstring> target = finalPathOf(reinterpret_cast<HANDLE>(file.nativeHandle()));
  std::optional<SystemPath> wide = systemPath(folder);
  if (!target || !wide) return false;
  HANDLE handle = ::CreateFileW(wide->get(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  std::optional<std::wstring> root = finalPathOf(handle);
  ::CloseHandle(handle);
  return root && isWithinFolder(*target, *root);
}

}  // namespace quillbox::platform::windows
