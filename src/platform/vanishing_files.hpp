#pragma once

#include <string>

namespace quillbox::platform {

// Whether the file system that holds folder (or, while folder does not exist yet, the nearest
// folder above it) is one where a file replaced or removed through another client can vanish
// under a descriptor that is still open: network file systems (NFS, SMB, CephFS and the like)
// and FUSE mounts such as GlusterFS. Local disks keep an open file readable until it is closed.
// false when the system cannot tell. One system call or a few: callers ask once, not per request.
bool openFilesCanVanish(const std::string& folder);

}  // namespace quillbox::platform
