#include "platform/contained_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

namespace quillbox::platform {
namespace {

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

// Where the open file lies, as the system itself names it: absolute and free of links, so a
// prefix test tells which folder holds it. nullopt where the system cannot say; the slower
// check by resolved names decides then.
std::optional<std::string> locationOf(int fd) {
  char buffer[PATH_MAX];
#if defined(F_GETPATH)
  if (::fcntl(fd, F_GETPATH, buffer) == -1) return std::nullopt;
  return std::string(buffer);
#elif defined(__linux__) && !defined(QUILLBOX_PORTABLE)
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

// The quick answer for the usual case, a path without links: the opened file lies below the
// real folder root of the working directory.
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

// The thorough answer: the path resolves to a place below where root resolves, and the entry
// there is the file that was opened (not one a link was switched to meanwhile).
bool resolvesBelowRoot(const struct stat& opened, const std::string& root,
                       const std::string& path) {
  std::optional<std::string> folder = canonicalPath(root);
  std::optional<std::string> target = canonicalPath(path);
  if (!folder || !target || !isBelow(*target, *folder)) return false;
  struct stat there {};
  return ::stat(target->c_str(), &there) == 0 && there.st_dev == opened.st_dev &&
         there.st_ino == opened.st_ino;
}

}  // namespace

OpenFile openRegularFileInside(const std::string& root, const std::string& path, FsError& error) {
  error = FsError::notFound;
  if (path.find('\0') != std::string::npos || root.find('\0') != std::string::npos) return {};

  FsError openError = FsError::none;
  OpenFile file = OpenFile::open(path, openError);
  if (!file.isOpen()) {
    // The open tells only ENOENT apart. A regular file below root that cannot be read is a
    // failure of its own; anything else, outside root included, is simply no file here.
    struct stat st {};
    if (openError == FsError::other && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      std::optional<std::string> folder = canonicalPath(root);
      std::optional<std::string> target = canonicalPath(path);
      if (folder && target && isBelow(*target, *folder)) error = FsError::other;
    }
    return {};
  }

  const int fd = static_cast<int>(file.nativeHandle());
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    error = FsError::other;
    return {};
  }
  if (!S_ISREG(opened.st_mode)) return {};
  if (!openedBelowRoot(fd, root) && !resolvesBelowRoot(opened, root, path)) return {};
  error = FsError::none;
  return file;
}

}  // namespace quillbox::platform
