// The parts of LockedFile that every platform shares.
#include "platform/locked_file.hpp"

#include <utility>

namespace quillbox::platform {

LockedFile::~LockedFile() {
  (void)close();
}

LockedFile::LockedFile(LockedFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

}  // namespace quillbox::platform
