#include "attachments/durability.hpp"

#include <string_view>

#include "platform/paths.hpp"

namespace quillbox::attachments {
namespace {

bool isSeparator(char c) {
  return c == '/' || c == platform::pathSeparator();
}

// The folder that holds path's last level ("." for a single level).
std::string folderAbove(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && isSeparator(path[end - 1]))
    --end;
  while (end > 0 && !isSeparator(path[end - 1]))
    --end;
  if (end == 0) return ".";
  std::size_t start = end;
  while (start > 1 && isSeparator(path[start - 1]))
    --start;
  return path.substr(0, start);
}

}  // namespace

Durability Durability::durable() {
  if constexpr (platform::kCanFlushFileSystem) {
    // One file-system flush commits the folder's entries as well as the files' bytes, so the
    // same flushes serve both: one that starts after a batch's renames also carries the bytes of
    // the next batch, which then renames in its turn.
    auto flushes = std::make_shared<FolderFlushes>(
        [](const std::string& folder) { return platform::flushFileSystemOf(folder); });
    return Durability(flushes, flushes);
  }
  return Durability(std::make_shared<FolderFlushes>(
      [](const std::string& folder) { return platform::flushFolder(folder); }));
}

platform::FsError Durability::flushData(platform::StagedFile& file,
                                        const std::string& folder) const {
  if (!isOn()) return platform::FsError::none;
  return dataFlushes_ ? dataFlushes_->flushAfterChange(folder) : file.flushData();
}

platform::FsError Durability::flushData(platform::LockedFile& file) const {
  return isOn() ? file.flush() : platform::FsError::none;
}

platform::FsError Durability::flushFolder(const std::string& folder) const {
  return isOn() ? flushes_->flushAfterChange(folder) : platform::FsError::none;
}

platform::FsError Durability::createFolders(const std::string& folder) const {
  if (!isOn()) return platform::createFolders(folder);
  std::vector<std::string> made;
  if (platform::FsError failure = platform::createFolders(folder, made);
      failure != platform::FsError::none) {
    return failure;
  }
  // The innermost new folder's own entries are flushed after the file lands in it.
  for (const std::string& level : made) {
    if (platform::FsError failure = flushes_->flushAfterChange(folderAbove(level));
        failure != platform::FsError::none) {
      return failure;
    }
  }
  return platform::FsError::none;
}

std::optional<bool> durableModeOf(const std::function<const char*(const char*)>& lookup) {
  const char* text = lookup("QUILLBOX_DURABLE");
  std::string_view value = text ? std::string_view(text) : std::string_view();
  if (value.empty() || value == "0") return false;
  if (value == "1") return true;
  return std::nullopt;
}

}  // namespace quillbox::attachments
