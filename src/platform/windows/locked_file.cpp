#include "platform/locked_file.hpp"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/windows/system_files.hpp"
#include "platform/windows/system_path.hpp"

namespace quillbox::platform {
namespace {

// Windows locks are mandatory for the bytes they cover, so the lock sits on one byte far past
// any content: it excludes other lockers and leaves reads and writes alone.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

std::intptr_t openHandle(const std::string& path, DWORD disposition, FsError& error) {
  error = FsError::other;
  std::optional<windows::SystemPath> wide = windows::systemPath(path);
  if (!wide) return -1;
  // Others may read, write and remove it meanwhile; the lock, not the sharing mode, orders them.
  HANDLE handle = ::CreateFileW(wide->get(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = windows::fsErrorOf(::GetLastError());
    return -1;
  }
  error = FsError::none;
  return reinterpret_cast<std::intptr_t>(handle);
}

bool isFolder(const windows::SystemPath& path) {
  DWORD attributes = ::GetFileAttributesW(path.get());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

LockedFile LockedFile::create(const std::string& path, FsError& error) {
  std::intptr_t handle = openHandle(path, CREATE_NEW, error);
  return handle != -1 ? LockedFile(handle) : LockedFile();
}

LockedFile LockedFile::open(const std::string& path, FsError& error) {
  std::intptr_t handle = openHandle(path, OPEN_EXISTING, error);
  if (handle == -1) return LockedFile();
  LockedFile file(handle);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(windows::handleOf(handle), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = FsError::other;
    return LockedFile();
  }
  return file;
}

bool LockedFile::tryLock() {
  if (!isOpen()) return false;
  OVERLAPPED position{};
  position.OffsetHigh = kLockOffsetHigh;
  return ::LockFileEx(windows::handleOf(handle_),
                      LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &position) != 0;
}

std::optional<std::uint64_t> LockedFile::size() const {
  LARGE_INTEGER size{};
  if (!isOpen() || !::GetFileSizeEx(windows::handleOf(handle_), &size)) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::optional<std::time_t> LockedFile::modified() const {
  FILETIME written{};
  if (!isOpen() || !::GetFileTime(windows::handleOf(handle_), nullptr, nullptr, &written)) {
    return std::nullopt;
  }
  return static_cast<std::time_t>(windows::unixSeconds(written));
}

FsError LockedFile::readAll(std::string& content) const {
  content.clear();
  if (!isOpen()) return FsError::other;
  char buffer[4096];
  for (std::uint64_t offset = 0;;) {
    OVERLAPPED position = at(offset);
    DWORD read = 0;
    if (!::ReadFile(windows::handleOf(handle_), buffer, sizeof buffer, &read, &position)) {
      return ::GetLastError() == ERROR_HANDLE_EOF ? FsError::none : FsError::other;
    }
    if (read == 0) return FsError::none;
    content.append(buffer, read);
    offset += read;
  }
}

FsError LockedFile::writeAt(std::uint64_t offset, std::string_view bytes) {
  if (!isOpen()) return FsError::other;
  while (!bytes.empty()) {
    OVERLAPPED position = at(offset);
    DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(windows::handleOf(handle_), bytes.data(), size, &written, &position) ||
        written == 0) {
      return FsError::other;
    }
    bytes.remove_prefix(written);
    offset += written;
  }
  return FsError::none;
}

FsError LockedFile::truncate(std::uint64_t size) {
  if (!isOpen()) return FsError::other;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return ::SetFileInformationByHandle(windows::handleOf(handle_), FileEndOfFileInfo, &end,
                                      sizeof end)
             ? FsError::none
             : FsError::other;
}

FsError LockedFile::close() {
  if (!isOpen()) return FsError::none;
  return ::CloseHandle(windows::handleOf(std::exchange(handle_, -1))) ? FsError::none
                                                                      : FsError::other;
}

FsError replaceFile(const std::string& from, const std::string& to, MoveWrites writes) {
  std::optional<windows::SystemPath> source = windows::systemPath(from);
  std::optional<windows::SystemPath> target = windows::systemPath(to);
  if (!source || !target) return FsError::other;
  DWORD attributes = ::GetFileAttributesW(target->get());
  // A read-only file may not be overwritten in place either, so it is not replaced.
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      ((attributes & FILE_ATTRIBUTE_DIRECTORY) ||
       (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (attributes & FILE_ATTRIBUTE_READONLY)))) {
    return FsError::other;
  }
  // A reader or scanner that does not share deletion refuses for a moment; try a little while.
  const DWORD flags =
      MOVEFILE_REPLACE_EXISTING | (writes == MoveWrites::writeThrough ? MOVEFILE_WRITE_THROUGH : 0);
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(source->get(), target->get(), flags)) {
      return FsError::none;
    }
    DWORD error = ::GetLastError();
    if (isFolder(*target)) return FsError::other;
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || attempt == 40) {
      return windows::fsErrorOf(error);
    }
    ::Sleep(attempt < 4 ? 1u << attempt : 10u);
  }
}

std::optional<std::uint64_t> availableSpace(const std::string& folder) {
  std::optional<windows::SystemPath> wide = windows::systemPath(folder);
  if (!wide) return std::nullopt;
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(wide->get(), &available, nullptr, nullptr)) return std::nullopt;
  return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace quillbox::platform
