#include "attachments/folder_flushes.hpp"

#include <utility>

namespace quillbox::attachments {

FolderFlushes::FolderFlushes(Flush flush) : flush_(std::move(flush)) {}

platform::FsError FolderFlushes::flushAfterChange(const std::string& folder) {
  std::unique_lock lock(mutex_);
  std::unique_ptr<Folder>& slot = folders_[folder];
  if (!slot) slot = std::make_unique<Folder>();
  Folder& entry = *slot;
  ++entry.waiting;
  // A running flush may have read the folder before this caller's change: only one that
  // starts from now on covers it.
  const std::uint64_t needed = entry.started + 1;
  while (entry.finished < needed) {
    if (entry.running) {
      entry.changed.wait(lock);
      continue;
    }
    entry.running = true;
    const std::uint64_t number = ++entry.started;
    lock.unlock();
    platform::FsError outcome = flush_(folder);
    lock.lock();
    entry.running = false;
    entry.finished = number;
    entry.outcome = outcome;
    entry.changed.notify_all();
  }
  // The latest flush started after this caller's change, whoever ran it.
  const platform::FsError outcome = entry.outcome;
  if (--entry.waiting == 0 && !entry.running) folders_.erase(folder);
  return outcome;
}

std::size_t FolderFlushes::waitingOn(const std::string& folder) const {
  std::lock_guard lock(mutex_);
  auto found = folders_.find(folder);
  return found == folders_.end() ? 0 : found->second->waiting;
}

}  // namespace quillbox::attachments
