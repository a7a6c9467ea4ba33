// Durable mode's waits for the disk. FlushFileBuffers writes a file's data and its own metadata
// out and asks the drive to empty its cache. A folder cannot be flushed that way, so a durable
// rename moves with MOVEFILE_WRITE_THROUGH, which returns once the move is on the disk.
#include <windows.h>

#include <string>

#include "platform/fs.hpp"
#include "platform/windows/system_files.hpp"

namespace quillbox::platform {

bool flushFileData(std::intptr_t handle) {
  return ::FlushFileBuffers(windows::handleOf(handle)) != 0;
}

FsError flushFileSystemOf(const std::string&) {
  return FsError::other;  // kCanFlushFileSystem is false
}

FsError flushFolder(const std::string& path) {
  // Nothing to call: the renames were written through, and a removal is not flushed (see
  // docs/durability.md).
  return path.find('\0') != std::string::npos ? FsError::other : FsError::none;
}

}  // namespace quillbox::platform
