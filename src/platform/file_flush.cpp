// The flushes of an open file, the same on every system but for the call that reaches the disk
// (flushFileData).
#include "platform/fs.hpp"
#include "platform/locked_file.hpp"

namespace quillbox::platform {

FsError StagedFile::flushData() {
  if (handle_ < 0) return FsError::other;
  if (!flushFileData(handle_)) {
    discard();
    return FsError::other;
  }
  flushed_ = true;
  return FsError::none;
}

FsError LockedFile::flush() {
  if (!isOpen()) return FsError::other;
  return flushFileData(handle_) ? FsError::none : FsError::other;
}

}  // namespace quillbox::platform
