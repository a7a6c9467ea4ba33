#include "platform/contained_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/linux_only.hpp"
#include "platform/posix/gone_error.hpp"

#if QUILLBOX_LINUX_ONLY_CALLS
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace quillbox::platform {
namespace {

constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;  // a FIFO must not block the open

std::optional<std::string> canonicalPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

std::optional<std::string> workingDirectory() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

// Whether path lies below folder; both are canonical (absolute, no links, no "." or "..").
bool isBelow(std::string_view path, std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return path.size() > folder.size() && path.starts_with(folder);
}

// Whether path is root, "/" and levels that are none of "", "." and "..": such a path cannot
// leave root without passing a link.
bool plainlyBelow(std::string_view path, std::string_view root) {
  if (!path.starts_with(root) || path.size() <= root.size() + 1 || path[root.size()] != '/') {
    return false;
  }
  std::string_view rest = path.substr(root.size() + 1);
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view level = rest.substr(0, slash);
    if (level.empty() || level == "." || level == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

// Opens path only if no level of it is a link; -1 with errno ELOOP when one is, or with ENOSYS
// where the system cannot tell in the same call.
int openWithoutLinks(const std::string& path) {
#if defined(O_NOFOLLOW_ANY)
  return ::open(path.c_str(), kOpenFlags | O_NOFOLLOW_ANY);
#elif QUILLBOX_LINUX_ONLY_CALLS && defined(SYS_openat2)
  open_how how{};
  how.flags = kOpenFlags;
  how.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
#else
  (void)path;
  errno = ENOSYS;
  return -1;
#endif
}

// Where the open file lies, as the system itself names it: absolute and free of links, so a
// prefix test tells which folder holds it. nullopt where the system cannot say.
std::optional<std::string> locationOf(int fd) {
  char buffer[PATH_MAX];
#if defined(F_GETPATH)
  if (::fcntl(fd, F_GETPATH, buffer) == -1) return std::nullopt;
  return std::string(buffer);
#elif QUILLBOX_LINUX_ONLY_CALLS
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
#else
  (void)fd;
  (void)buffer;
  return std::nullopt;
#endif
}

// The answer for a path with links on it, asked of the open file itself: it lies below the
// real folder root.
bool openedBelowRoot(int fd, const std::string& root) {
  std::optional<std::string> location = locationOf(fd);
  if (!location) return false;
  std::string folder = root;
  if (!root.starts_with('/')) {
    std::optional<std::string> cwd = workingDirectory();
    if (!cwd) return false;
    folder = *cwd + "/" + root;
  }
  return isBelow(*location, folder);
}

// The answer where the open file cannot tell (and where root itself is reached through a
// link): the path resolves to a place below where root resolves, and the entry there is the
// file that was opened, not one that a link was switched to meanwhile.
bool resolvesBelowRoot(const struct stat& opened, const std::string& root,
                       const std::string& path) {
  std::optional<std::string> folder = canonicalPath(root);
  std::optional<std::string> target = canonicalPath(path);
  if (!folder || !target || !isBelow(*target, *folder)) return false;
  struct stat there {};
  return ::stat(target->c_str(), &there) == 0 && there.st_dev == opened.st_dev &&
         there.st_ino == opened.st_ino;
}

// Why an open failed: a regular file below root that cannot be read is a failure of its own;
// anything else, outside root included, is simply no file here.
FsError failureOf(int err, const std::string& root, const std::string& path) {
  if (isGoneError(err) || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG || err == ENXIO) {
    return FsError::notFound;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return FsError::notFound;
  std::optional<std::string> folder = canonicalPath(root);
  std::optional<std::string> target = canonicalPath(path);
  return folder && target && isBelow(*target, *folder) ? FsError::other : FsError::notFound;
}

OpenFile fail(FsError kind, FsError& error) {
  error = kind;
  return {};
}

}  // namespace

OpenFile openRegularFileInside(const std::string& root, const std::string& path, FileStatus& status,
                               FsError& error) {
  if (path.find('\0') != std::string::npos || root.find('\0') != std::string::npos) {
    return fail(FsError::notFound, error);
  }

  // The usual case costs one call: no link anywhere on a plain path below root.
  bool linkFree = false;
  int fd = -1;
  if (plainlyBelow(path, root)) {
    fd = openWithoutLinks(path);
    if (fd >= 0) linkFree = true;
    if (fd < 0 && errno != ELOOP && errno != ENOSYS) {
      return fail(failureOf(errno, root, path), error);
    }
  }
  if (fd < 0) fd = ::open(path.c_str(), kOpenFlags);
  if (fd < 0) return fail(failureOf(errno, root, path), error);

  OpenFile file = OpenFile::adopt(fd);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    return fail(isGoneError(errno) ? FsError::notFound : FsError::other, error);
  }
  if (!S_ISREG(opened.st_mode)) return fail(FsError::notFound, error);
  if (!linkFree && !openedBelowRoot(fd, root) && !resolvesBelowRoot(opened, root, path)) {
    return fail(FsError::notFound, error);
  }
  status.kind = FileKind::regular;
  status.size = opened.st_size > 0 ? static_cast<std::uint64_t>(opened.st_size) : 0;
  status.modified = opened.st_mtime;
  error = FsError::none;
  return file;
}

}  // namespace quillbox::platform
