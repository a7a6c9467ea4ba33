// Durable mode's waits for the disk. Linux's fdatasync and fsync reach the drive (the kernel
// sends a cache flush after the writes); macOS's fsync only hands the data to the drive, whose
// own cache may still lose it, so there F_FULLFSYNC asks the drive to write its cache out.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/fs.hpp"
#include "platform/linux_only.hpp"

namespace quillbox::platform {
namespace {

enum class What { data, everything };

bool flushDescriptor(int fd, What what) {
  for (;;) {
#if defined(__APPLE__)
    (void)what;
    if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
    // File systems that cannot (network ones, some external disks) still take a plain fsync.
    if (errno != EINTR && ::fsync(fd) == 0) return true;
#else
    if ((what == What::data ? ::fdatasync(fd) : ::fsync(fd)) == 0) return true;
#endif
    if (errno != EINTR) return false;
  }
}

// Opens the folder and hands its descriptor to flush (true: done).
template <typename Flush>
FsError withFolder(const std::string& path, Flush flush) {
  if (path.find('\0') != std::string::npos) return FsError::other;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOENT ? FsError::notFound : FsError::other;
  bool flushed = flush(fd);
  ::close(fd);
  return flushed ? FsError::none : FsError::other;
}

}  // namespace

bool flushFileData(std::intptr_t handle) {
  return flushDescriptor(static_cast<int>(handle), What::data);
}

FsError flushFolder(const std::string& path) {
  return withFolder(path, [](int fd) { return flushDescriptor(fd, What::everything); });
}

FsError flushFileSystemOf(const std::string& folder) {
#if QUILLBOX_LINUX_ONLY_CALLS
  return withFolder(folder, [](int fd) {
    for (;;) {
      if (::syncfs(fd) == 0) return true;
      if (errno != EINTR) return false;
    }
  });
#else
  (void)folder;
  return FsError::other;
#endif
}

}  // namespace quillbox::platform
