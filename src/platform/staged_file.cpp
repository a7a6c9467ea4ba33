// The parts of StagedFile that every platform shares, and the sweep of stale staged files;
// creating, writing and committing are in the platform's fs.cpp.
#include "platform/fs.hpp"

#include <utility>

#include "platform/paths.hpp"

namespace quillbox::platform {

StagedFile::~StagedFile() {
  discard();
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {
  other.path_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    discard();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

FsError removeStaleStagedFiles(const std::string& folder, std::chrono::seconds maxAge) {
  std::vector<FolderEntry> entries;
  FsError failure = readFolder(folder, entries);
  if (failure == FsError::notFound) return FsError::none;
  if (failure != FsError::none) return failure;

  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  for (const FolderEntry& entry : entries) {
    if (entry.kind != EntryKind::regular || !entry.name.starts_with(StagedFile::kNamePrefix))
      continue;
    const std::string path = joinPath(folder, entry.name);
    std::optional<std::time_t> modified = regularFileModified(path);
    if (modified && now - *modified > maxAge.count()) (void)removeEntry(path);
  }
  return FsError::none;
}

}  // namespace quillbox::platform
