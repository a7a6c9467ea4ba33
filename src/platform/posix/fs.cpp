#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/posix/gone_error.hpp"

#include "platform/entry_order.hpp"
#include "platform/linux_only.hpp"
#include "platform/paths.hpp"

#if QUILLBOX_LINUX_ONLY_CALLS && !defined(__GLIBC__)
#include <sys/syscall.h>
#endif

namespace quillbox::platform {
namespace {

// Name collisions are a matter of chance; a folder that keeps answering EEXIST is broken.
constexpr int kCreateAttempts = 16;

FsError errorOf(int err) {
  return isGoneError(err) ? FsError::notFound : FsError::other;
}

bool hasNul(const std::string& path) {
  return path.find('\0') != std::string::npos;
}

#if QUILLBOX_LINUX_ONLY_CALLS
// A rename that fails with EEXIST instead of replacing. musl (the static build's C library) has
// no wrapper for it, so there the system call is made directly.
int renameWithoutReplacing(const char* from, const char* to) {
#ifdef __GLIBC__
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#else
  constexpr unsigned kRenameNoReplace = 1;  // RENAME_NOREPLACE of <linux/fs.h>
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, kRenameNoReplace));
#endif
}
#endif

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path without its last level (and without the slashes before it); empty when path has a
// single level.
std::string parentOf(const std::string& path) {
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return {};
  std::size_t slash = path.rfind('/', end);
  if (slash == std::string::npos) return {};
  std::size_t parentEnd = path.find_last_not_of('/', slash);
  // A parent made only of slashes is the root folder.
  return parentEnd == std::string::npos ? std::string("/") : path.substr(0, parentEnd + 1);
}

FsError makeFolderTree(const std::string& path) {
  if (isFolder(path)) return FsError::none;
  for (bool parentMade = false;;) {
    if (::mkdir(path.c_str(), 0755) == 0) return FsError::none;
    int err = errno;
    // Also the outcome when a concurrent request made the folder first.
    if (err == EEXIST) return isFolder(path) ? FsError::none : FsError::other;
    if (err != ENOENT || parentMade) return errorOf(err);
    std::string parent = parentOf(path);
    if (parent.empty() || parent == "/") return errorOf(err);
    if (FsError failure = makeFolderTree(parent); failure != FsError::none) return failure;
    parentMade = true;
  }
}

EntryKind kindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::regular;
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISLNK(mode)) return EntryKind::symlink;
  return EntryKind::other;
}

std::string randomHex() {
  std::array<std::uint8_t, 8> bytes{};
#if defined(__linux__) && !defined(__GLIBC__)
  // musl (the aarch64 test build) has no arc4random_buf; its getentropy reads the kernel's
  // generator and fails only without one, leaving zeros, whose names then collide into EEXIST.
  (void)::getentropy(bytes.data(), bytes.size());
#else
  // The system's generator, which cannot fail; glibc and macOS both have it.
  ::arc4random_buf(bytes.data(), bytes.size());
#endif
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

}  // namespace

FsError createFolders(const std::string& path) {
  if (hasNul(path)) return FsError::other;
  return makeFolderTree(path);
}

FsError readFolder(const std::string& path, std::vector<FolderEntry>& entries) {
  entries.clear();
  if (hasNul(path)) return FsError::other;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errorOf(errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int err = errno;
    ::close(fd);
    return errorOf(err);
  }

  std::vector<FolderEntry> found;
  FsError failure = FsError::none;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) failure = FsError::other;
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;

    EntryKind kind = EntryKind::other;
    switch (entry->d_type) {
      case DT_REG: kind = EntryKind::regular; break;
      case DT_DIR: kind = EntryKind::directory; break;
      case DT_LNK: kind = EntryKind::symlink; break;
      case DT_UNKNOWN: {
        // Some file systems do not report kinds in the folder itself.
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          // An entry removed since it was read is simply no longer there.
          if (isGoneError(errno)) continue;
          failure = FsError::other;
        } else {
          kind = kindOfMode(st.st_mode);
        }
        break;
      }
      default: break;
    }
    if (failure != FsError::none) break;
    found.push_back(FolderEntry{std::string(name), kind});
  }
  ::closedir(dir);
  if (failure != FsError::none) return failure;

  sortByName(found);
  entries = std::move(found);
  return FsError::none;
}

FsError removeEntry(const std::string& path) {
  if (hasNul(path)) return FsError::other;
  if (::unlink(path.c_str()) == 0) return FsError::none;
  int unlinkError = errno;
  if (::rmdir(path.c_str()) == 0) return FsError::none;
  int rmdirError = errno;
  return errorOf(rmdirError == ENOTDIR ? unlinkError : rmdirError);
}

StagedFile StagedFile::create(const std::string& folder, FsError& error) {
  error = FsError::other;
  if (hasNul(folder)) return StagedFile();
  for (int attempt = 0; attempt < kCreateAttempts;) {
    std::string path = joinPath(folder, std::string(StagedFile::kNamePrefix) + randomHex());
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      StagedFile file;
      file.handle_ = fd;
      file.path_ = std::move(path);
      error = FsError::none;
      return file;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) {
      error = errorOf(errno);
      return StagedFile();
    }
    ++attempt;
  }
  return StagedFile();
}

FsError StagedFile::write(std::string_view bytes) {
  if (handle_ < 0) return FsError::other;
  while (!bytes.empty()) {
    ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      discard();
      return FsError::other;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return FsError::none;
}

namespace {

// The permission bits a staged file must take to replace finalPath: nullopt when there is no
// regular file there (a new file keeps the mode it was made with); other when this process may
// not write that file, as an overwrite in place would be refused.
FsError modeToReplace(const std::string& finalPath, std::optional<mode_t>& mode) {
  mode.reset();
  if (hasNul(finalPath)) return FsError::other;
  struct stat st {};
  if (::lstat(finalPath.c_str(), &st) != 0)
    return isGoneError(errno) ? FsError::none : FsError::other;
  if (!S_ISREG(st.st_mode)) return FsError::none;
  if (::faccessat(AT_FDCWD, finalPath.c_str(), W_OK, AT_EACCESS) != 0) {
    // Removed since the lstat by a concurrent request: the staged file is then a new file.
    return isGoneError(errno) ? FsError::none : FsError::other;
  }
  // Set-id bits are not carried over: the content they were granted for is being replaced.
  mode = st.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
  return FsError::none;
}

}  // namespace

FsError StagedFile::matchExisting(const std::string& finalPath) {
  if (handle_ < 0) return FsError::other;
  std::optional<mode_t> mode;
  FsError failure = modeToReplace(finalPath, mode);
  if (failure == FsError::none && mode && ::fchmod(static_cast<int>(handle_), *mode) != 0)
    failure = FsError::other;
  if (failure != FsError::none) discard();
  return failure;
}

#if QUILLBOX_LINUX_ONLY_CALLS
FsError StagedFile::commitOver(const std::string& finalPath) {
  if (handle_ < 0) return FsError::other;
  int fd = static_cast<int>(std::exchange(handle_, -1));
  if ((::close(fd) != 0 && errno != EINTR) || hasNul(finalPath)) {
    discard();
    return FsError::other;
  }
  // Most uploads store a new name: try that first, and only when a file is there already take
  // its mode and replace it. File systems without this rename fall back to the plain one.
  if (renameWithoutReplacing(path_.c_str(), finalPath.c_str()) == 0) {
    path_.clear();
    return FsError::none;
  }
  if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) {
    int err = errno;
    discard();
    return errorOf(err);
  }
  std::optional<mode_t> mode;
  FsError failure = modeToReplace(finalPath, mode);
  if (failure == FsError::none && mode && ::chmod(path_.c_str(), *mode) != 0) {
    failure = FsError::other;
  }
  if (failure == FsError::none && ::rename(path_.c_str(), finalPath.c_str()) != 0) {
    failure = errorOf(errno);
  }
  if (failure != FsError::none) {
    discard();
    return failure;
  }
  path_.clear();
  return FsError::none;
}
#endif

FsError StagedFile::commit(const std::string& finalPath) {
  if (handle_ < 0) return FsError::other;
  int fd = static_cast<int>(std::exchange(handle_, -1));
  // After EINTR the descriptor is gone on this system; only other errors mean lost data.
  if (::close(fd) != 0 && errno != EINTR) {
    discard();
    return FsError::other;
  }
  if (hasNul(finalPath)) {
    discard();
    return FsError::other;
  }
  if (::rename(path_.c_str(), finalPath.c_str()) != 0) {
    int err = errno;
    discard();
    return errorOf(err);
  }
  path_.clear();
  return FsError::none;
}

void StagedFile::discard() {
  if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    path_.clear();
  }
}

std::optional<std::time_t> regularFileModified(const std::string& path) {
  if (hasNul(path)) return std::nullopt;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_mtime;
}

}  // namespace quillbox::platform
