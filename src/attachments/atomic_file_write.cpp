#include "attachments/atomic_file_write.hpp"

#include "platform/paths.hpp"

namespace quillbox::attachments {

std::string stagingFolder() {
  std::string folder = "docs";
  folder += platform::pathSeparator();
  folder += ".incoming";
  return folder;
}

platform::FsError writeFileAtomically(const std::string& finalPath, std::string_view content) {
  using platform::FsError;
  const std::string folder = stagingFolder();
  FsError failure = FsError::none;
  platform::StagedFile staged = platform::StagedFile::create(folder, failure);
  if (failure == FsError::notFound) {
    // First upload, or the folder was cleared away: make it and try once more.
    failure = platform::createFolders(folder);
    if (failure != FsError::none) return failure;
    staged = platform::StagedFile::create(folder, failure);
  }
  if (failure != FsError::none) return failure;
  if (failure = staged.write(content); failure != FsError::none) return failure;
  if (failure = staged.matchExisting(finalPath); failure != FsError::none) return failure;
  return staged.commit(finalPath);
}

}  // namespace quillbox::attachments
