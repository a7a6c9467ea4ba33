#include "platform/locked_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/gone_error.hpp"

namespace quillbox::platform {
namespace {

FsError errorOf(int err) {
  return isGoneError(err) ? FsError::notFound : FsError::other;
}

bool hasNul(const std::string& path) {
  return path.find('\0') != std::string::npos;
}

int fdOf(std::intptr_t handle) {
  return static_cast<int>(handle);
}

int openDescriptor(const std::string& path, int flags, FsError& error) {
  error = FsError::other;
  if (hasNul(path)) return -1;
  for (;;) {
    int fd = ::open(path.c_str(), flags | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      error = FsError::none;
      return fd;
    }
    if (errno != EINTR) {
      error = errorOf(errno);
      return -1;
    }
  }
}

}  // namespace

LockedFile LockedFile::create(const std::string& path, FsError& error) {
  int fd = openDescriptor(path, O_CREAT | O_EXCL, error);
  return fd >= 0 ? LockedFile(fd) : LockedFile();
}

LockedFile LockedFile::open(const std::string& path, FsError& error) {
  int fd = openDescriptor(path, 0, error);
  if (fd < 0) return LockedFile();
  LockedFile file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = errorOf(errno);
    return LockedFile();
  }
  if (!S_ISREG(st.st_mode)) {
    error = FsError::other;
    return LockedFile();
  }
  return file;
}

bool LockedFile::tryLock() {
  if (!isOpen()) return false;
  // flock belongs to the open file description, so two handles in one process exclude each
  // other as well (fcntl locks would not).
  for (;;) {
    if (::flock(fdOf(handle_), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

std::optional<std::uint64_t> LockedFile::size() const {
  struct stat st {};
  if (!isOpen() || ::fstat(fdOf(handle_), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::time_t> LockedFile::modified() const {
  struct stat st {};
  if (!isOpen() || ::fstat(fdOf(handle_), &st) != 0) return std::nullopt;
  return st.st_mtime;
}

FsError LockedFile::readAll(std::string& content) const {
  content.clear();
  if (!isOpen()) return FsError::other;
  char buffer[4096];
  for (off_t offset = 0;;) {
    ssize_t n = ::pread(fdOf(handle_), buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errorOf(errno);
    if (n == 0) return FsError::none;
    content.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

FsError LockedFile::writeAt(std::uint64_t offset, std::string_view bytes) {
  if (!isOpen()) return FsError::other;
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fdOf(handle_), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return FsError::other;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return FsError::none;
}

FsError LockedFile::truncate(std::uint64_t size) {
  if (!isOpen()) return FsError::other;
  for (;;) {
    if (::ftruncate(fdOf(handle_), static_cast<off_t>(size)) == 0) return FsError::none;
    if (errno != EINTR) return FsError::other;
  }
}

FsError LockedFile::close() {
  if (!isOpen()) return FsError::none;
  int fd = fdOf(std::exchange(handle_, -1));
  // After EINTR the descriptor is gone on this system; only other errors mean lost data.
  return ::close(fd) != 0 && errno != EINTR ? FsError::other : FsError::none;
}

FsError replaceFile(const std::string& from, const std::string& to, MoveWrites) {
  if (hasNul(from) || hasNul(to)) return FsError::other;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return FsError::other;
    if (S_ISREG(st.st_mode)) {
      if (::faccessat(AT_FDCWD, to.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
        return FsError::other;
      }
      // Set-id bits are not carried over: the content they were granted for is replaced.
      if (::chmod(from.c_str(), st.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) != 0) {
        return errorOf(errno);
      }
    }
  } else if (errno != ENOENT) {
    return FsError::other;
  }
  return ::rename(from.c_str(), to.c_str()) == 0 ? FsError::none : errorOf(errno);
}

std::optional<std::uint64_t> availableSpace(const std::string& folder) {
  if (hasNul(folder)) return std::nullopt;
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace quillbox::platform
