#include "platform/open_file.hpp"

#include <windows.h>

#include <utility>

#include "platform/paths.hpp"
#include "platform/windows/system_files.hpp"
#include "platform/windows/system_path.hpp"

namespace quillbox::platform {
namespace {

void closeHandle(std::intptr_t handle) {
  if (handle >= 0) ::CloseHandle(windows::handleOf(handle));
}

}  // namespace

OpenFile::~OpenFile() {
  closeHandle(handle_);
}

OpenFile::OpenFile(OpenFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    closeHandle(handle_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

OpenFile OpenFile::open(const std::string& path, FsError& error) {
  error = FsError::other;
  std::optional<windows::SystemPath> wide = windows::systemPath(path);
  // A ":" after the volume names an alternate data stream, not the file itself.
  if (!wide || path.find(':', windowsVolumeNameLength(path)) != std::string::npos) {
    return OpenFile();
  }
  // Sharing everything keeps the file replaceable and removable while replies send it; backup
  // semantics let a directory open too.
  HANDLE handle = ::CreateFileW(wide->get(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = windows::fsErrorOf(::GetLastError());
    return OpenFile();
  }
  // Only files on disk: a link may still lead to a device or a pipe.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return OpenFile();
  }
  error = FsError::none;
  return OpenFile(reinterpret_cast<std::intptr_t>(handle));
}

std::optional<FileStatus> OpenFile::status() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle_ < 0 || !::GetFileInformationByHandle(windows::handleOf(handle_), &info))
    return std::nullopt;
  FileStatus status;
  status.kind =
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::directory : FileKind::regular;
  status.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  status.modified = static_cast<std::time_t>(windows::unixSeconds(info.ftLastWriteTime));
  return status;
}

std::size_t OpenFile::readAt(std::uint64_t offset, char* buffer, std::size_t count,
                             FsError& error) const {
  error = FsError::other;
  if (handle_ < 0) return 0;
  std::size_t done = 0;
  while (done < count) {
    // Each read names its own offset, so concurrent readers of the handle do not disturb each
    // other.
    std::uint64_t at = offset + done;
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(at);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
    DWORD read = 0;
    if (!::ReadFile(windows::handleOf(handle_), buffer + done, wanted, &read, &position)) {
      DWORD failure = ::GetLastError();
      if (failure == ERROR_HANDLE_EOF) break;
      error = windows::fsErrorOf(failure);
      return done;
    }
    if (read == 0) break;
    done += read;
  }
  error = FsError::none;
  return done;
}

}  // namespace quillbox::platform
