#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "attachments/folder_flushes.hpp"
#include "platform/fs.hpp"
#include "platform/locked_file.hpp"

namespace quillbox::attachments {

// When a reply that reports a change may go. Off (the default): once the system holds the
// change; nothing here makes a system call. On (durable mode): once the disk holds it: a file's
// bytes are flushed before its rename, and its folder after the rename or removal, concurrent
// changes of one folder sharing that flush (FolderFlushes).
class Durability {
 public:
  Durability() = default;  // off
  explicit Durability(std::shared_ptr<FolderFlushes> flushes) : flushes_(std::move(flushes)) {}
  // On, with the system's own folder flush.
  static Durability durable();

  bool isOn() const { return flushes_ != nullptr; }

  // The bytes of a file about to be renamed into place, or of a resumable upload's file.
  platform::FsError flushData(platform::StagedFile& file) const;
  platform::FsError flushData(platform::LockedFile& file) const;
  // The entries of a folder in which a name was made, renamed or removed.
  platform::FsError flushFolder(const std::string& folder) const;
  // platform::createFolders, and when on, each new folder's entry in the folder above it.
  platform::FsError createFolders(const std::string& folder) const;

 private:
  std::shared_ptr<FolderFlushes> flushes_;
};

// QUILLBOX_DURABLE through lookup (a variable's value, or null when it is not set): "1" is on;
// unset, empty or "0" is off; anything else is nullopt, which the program refuses at start-up.
std::optional<bool> durableModeOf(const std::function<const char*(const char*)>& lookup);

}  // namespace quillbox::attachments
