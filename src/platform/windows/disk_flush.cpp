// Durable mode's waits for the disk. FlushFileBuffers writes a file's data and its own metadata
// out and asks the drive to empty its cache. A folder cannot be flushed that way, so a durable
// rename moves with MOVEFILE_WRITE_THROUGH, which returns once the move is on the disk.
#include <windows.h>

#include <string>

#include "platform/fs.hpp"
#include "platform/locked_file.hpp"
#include "platform/windows/system_files.hpp"

namespace quillbox::platform {

FsError StagedFile::flushData() {
  if (handle_ < 0) return FsError::other;
  if (!::FlushFileBuffers(windows::handleOf(handle_))) {
    discard();
    return FsError::other;
  }
  flushed_ = true;
  return FsError::none;
}

FsError LockedFile::flush() {
  if (!isOpen()) return FsError::other;
  return ::FlushFileBuffers(windows::handleOf(handle_)) ? FsError::none : FsError::other;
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
