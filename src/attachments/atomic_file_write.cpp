#include "attachments/atomic_file_write.hpp"

#include "platform/paths.hpp"

namespace quillbox::attachments {

platform::FsError writeFileAtomically(const std::string& folder, std::string_view name,
                                      std::string_view content, const Durability& durability) {
  using platform::FsError;
  FsError failure = FsError::none;
  platform::StagedFile staged = platform::StagedFile::create(folder, failure);
  if (failure != FsError::none) return failure;
  if (failure = staged.write(content); failure != FsError::none) return failure;
  if (failure = durability.flushData(staged, folder); failure != FsError::none) return failure;
  return staged.commitOver(platform::joinPath(folder, name));
}

}  // namespace quillbox::attachments
