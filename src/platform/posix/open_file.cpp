#include "platform/open_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/gone_error.hpp"

namespace quillbox::platform {

OpenFile::~OpenFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

OpenFile::OpenFile(OpenFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

OpenFile OpenFile::open(const std::string& path, FsError& error) {
  // O_NONBLOCK keeps a FIFO from stalling the worker until a writer appears; it changes
  // nothing for regular files and directories.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = isGoneError(errno) ? FsError::notFound : FsError::other;
    return OpenFile();
  }
  error = FsError::none;
  return OpenFile(fd);
}

std::optional<FileStatus> OpenFile::status() const {
  struct stat st {};
  if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0) return std::nullopt;
  FileStatus status;
  if (S_ISREG(st.st_mode)) {
    status.kind = FileKind::regular;
  } else if (S_ISDIR(st.st_mode)) {
    status.kind = FileKind::directory;
  }
  status.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  status.modified = st.st_mtime;
  return status;
}

std::size_t OpenFile::readAt(std::uint64_t offset, char* buffer, std::size_t count,
                             FsError& error) const {
  error = FsError::other;
  if (handle_ < 0) return 0;
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(static_cast<int>(handle_), buffer + done, count - done,
                        static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = isGoneError(errno) ? FsError::notFound : FsError::other;
      return done;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  error = FsError::none;
  return done;
}

}  // namespace quillbox::platform
