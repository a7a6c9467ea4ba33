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
// changes of one folder sharing that flush (FolderFlushes). Where the system can flush a whole
// file system at once, that flush does both jobs: the staged files of concurrent uploads into
// one folder share it before their renames, and the next one after them.
class Durability {
 public:
  Durability() = default;  // off
  // folders flushes folders; data, when given, flushes the data of everything written into a
  // folder (else each file flushes its own).
  explicit Durability(std::shared_ptr<FolderFlushes> folders,
                      std::shared_ptr<FolderFlushes> data = nullptr)
      : flushes_(std::move(folders)), dataFlushes_(std::move(data)) {}
  // On, with the system's own flushes.
  static Durability durable();

  bool isOn() const { return flushes_ != nullptr; }

  // The bytes of a staged file in folder about to be renamed into place.
  platform::FsError flushData(platform::StagedFile& file, const std::string& folder) const;
  // The bytes of a resumable upload's file: one chunk per request, so each flushes its own.
  platform::FsError flushData(platform::LockedFile& file) const;
  // The entries of a folder in which a name was made, renamed or removed.
  platform::FsError flushFolder(const std::string& folder) const;
  // platform::createFolders, and when on, each new folder's entry in the folder above it.
  platform::FsError createFolders(const std::string& folder) const;

 private:
  std::shared_ptr<FolderFlushes> flushes_;
  std::shared_ptr<FolderFlushes> dataFlushes_;
};

// How many requests may wait on the disk at once in durable mode (the server's file-work
// threads; without it, 4 per processor). A thread waiting on a flush uses no processor, and the
// more uploads wait on one flush, the more share it: 64 connections' uploads can all share one.
inline constexpr unsigned kDurableFileThreads = 64;

// QUILLBOX_DURABLE through lookup (a variable's value, or null when it is not set): "1" is on;
// unset, empty or "0" is off; anything else is nullopt, which the program refuses at start-up.
std::optional<bool> durableModeOf(const std::function<const char*(const char*)>& lookup);

}  // namespace quillbox::attachments
