#include "platform/vanishing_files.hpp"

#include <cerrno>
#include <cstdint>
#include <string_view>

#if defined(__APPLE__)
#include <sys/mount.h>
#include <sys/param.h>
#elif defined(__linux__)
#include <sys/vfs.h>
#endif

namespace quillbox::platform {
namespace {

#if defined(__APPLE__)

// The kinds macOS names in f_fstypename that reach files through a network or a user-space
// server.
bool isVanishingKind(std::string_view name) {
  constexpr std::string_view kNames[] = {"nfs", "smbfs",   "afpfs",   "webdav", "cifs",
                                         "ftp", "macfuse", "osxfuse", "fusefs"};
  for (std::string_view known : kNames) {
    if (name == known) return true;
  }
  // macFUSE mounts name themselves after their server, as "osxfuse_xyz" or "fuse-t" and the like.
  return name.starts_with("fuse") || name.starts_with("osxfuse") || name.starts_with("macfuse");
}

// 1 when the file system holding path is one of those, 0 when not, -1 (with errno) on failure.
int vanishesAt(const std::string& path) {
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return -1;
  return isVanishingKind(info.f_fstypename) ? 1 : 0;
}

#elif defined(__linux__)

// The f_type values of network and user-space file systems (linux/magic.h and the file systems'
// own headers, which not every system installs).
constexpr std::uint32_t kVanishingMagics[] = {
    0x6969,      // NFS
    0x65735546,  // FUSE (GlusterFS, sshfs, s3fs, ...)
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x00C36400,  // CephFS
    0x01021997,  // 9P
    0x6B414653,  // AFS
    0x73757245,  // Coda
    0x0BD00BD0,  // Lustre
    0x01161970,  // GFS2
    0x7461636F,  // OCFS2
};

int vanishesAt(const std::string& path) {
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return -1;
  const auto type = static_cast<std::uint32_t>(info.f_type);
  for (std::uint32_t magic : kVanishingMagics) {
    if (type == magic) return 1;
  }
  return 0;
}

#else

int vanishesAt(const std::string&) {
  return 0;
}

#endif

// The folder above path: "" when there is none to try.
std::string parentOf(const std::string& path) {
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return {};
  std::size_t slash = path.rfind('/', end);
  if (slash == std::string::npos) return ".";
  std::size_t parentEnd = path.find_last_not_of('/', slash);
  return parentEnd == std::string::npos ? std::string("/") : path.substr(0, parentEnd + 1);
}

}  // namespace

bool openFilesCanVanish(const std::string& folder) {
  if (folder.find('\0') != std::string::npos) return false;
  std::string path = folder.empty() ? std::string(".") : folder;
  for (;;) {
    int answer = vanishesAt(path);
    if (answer >= 0) return answer == 1;
    if (errno != ENOENT && errno != ENOTDIR) return false;
    std::string parent = parentOf(path);
    if (parent.empty() || parent == path) return false;
    path = std::move(parent);
  }
}

}  // namespace quillbox::platform
