// The parts of StagedFile that every platform shares; creating, writing and committing are in
// the platform's fs.cpp.
#include "platform/fs.hpp"

#include <utility>

#include "platform/linux_only.hpp"

namespace quillbox::platform {

StagedFile::~StagedFile() {
  discard();
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      path_(std::move(other.path_)),
      flushed_(std::exchange(other.flushed_, false)) {
  other.path_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    discard();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
    other.path_.clear();
    flushed_ = std::exchange(other.flushed_, false);
  }
  return *this;
}

#if !QUILLBOX_LINUX_ONLY_CALLS
// Without a rename that refuses to replace, the final name is looked at first.
FsError StagedFile::commitOver(const std::string& finalPath) {
  if (FsError failure = matchExisting(finalPath); failure != FsError::none) return failure;
  return commit(finalPath);
}
#endif

}  // namespace quillbox::platform
