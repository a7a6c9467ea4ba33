#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux_only.hpp"
#include "platform/open_file.hpp"
#include "platform/staged_name.hpp"

namespace quillbox::platform {

// Every call here refuses a path with a NUL byte as FsError::other: the system would read such
// a path only up to the NUL and so act on another name.

// Creates path and each missing folder above it, every new one with mode 0755 before the
// file-creation mask. A level that already is a folder (or a link to one) is used as it is,
// also when a concurrent caller has just made it.
FsError createFolders(const std::string& path);
// The same, also listing in made the folders it created, outermost first (durable mode flushes
// the folder that holds each of them).
FsError createFolders(const std::string& path, std::vector<std::string>& made);

// Waits until the disk holds the folder's own entries: the names made, renamed or removed in it
// (durable mode, after a rename or a removal). Windows cannot flush a folder: there this does
// nothing, and a durable rename moves with write-through instead (StagedFile::flushData).
FsError flushFolder(const std::string& path);

// Whether flushFileSystemOf works here: Linux's syncfs, one call that puts the bytes of every
// file written so far on a file system on the disk, so that concurrent uploads can share their
// data flush instead of one flush each.
inline constexpr bool kCanFlushFileSystem = QUILLBOX_LINUX_ONLY_CALLS;
// Waits until the disk holds everything written to the file system that holds folder; other
// where kCanFlushFileSystem is false.
FsError flushFileSystemOf(const std::string& folder);

// Waits until the disk holds an open file's bytes (a descriptor or a Windows HANDLE): what
// StagedFile::flushData and LockedFile::flush share.
bool flushFileData(std::intptr_t handle);

enum class EntryKind { regular, directory, symlink, other };

struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::other;  // of the entry itself: links are not followed
};

// All entries of the folder at path except "." and "..", sorted by name in plain byte order.
// Succeeds or fails as a whole (entries stays empty on failure); notFound only when the folder
// or a folder on its path does not exist.
FsError readFolder(const std::string& path, std::vector<FolderEntry>& entries);

// Removes a file, a symbolic link (never its target) or an empty folder. notFound when the
// entry or a folder on its path does not exist; a folder with entries is refused (other).
FsError removeEntry(const std::string& path);

// A new file with a unique random staged name (platform/staged_name.hpp), written and then
// renamed over its final name, so readers of the final name see the old content or the whole
// new one, never a mix. Made in the folder of the final name, the rename stays within one folder,
// which file systems do far faster than a move between folders. The file is removed again unless
// commit succeeds.
class StagedFile {
 public:
  // Every staged file's name begins with this, so that a sweep never takes anything else.
  static constexpr std::string_view kNamePrefix = kStagedUploadPrefix;

  StagedFile() = default;
  ~StagedFile();
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Creates the file in folder, with mode 0666 before the file-creation mask; on failure the
  // result is not open and error tells why.
  static StagedFile create(const std::string& folder, FsError& error);

  bool isOpen() const { return handle_ >= 0; }
  // The staged file's own path, for as long as it exists.
  const std::string& path() const { return path_; }

  // Appends all of bytes.
  FsError write(std::string_view bytes);
  // Waits until the disk holds the bytes written so far (durable mode, before the commit); on
  // Windows the commit that follows then moves the file with write-through too. A failure
  // removes the staged file.
  FsError flushData();
  // When finalPath is an existing regular file (links are not followed), the staged file takes
  // its permission bits; a file this process may not write is refused (other), as an overwrite
  // in place would be.
  FsError matchExisting(const std::string& finalPath);
  // Closes the file and renames it over finalPath (a link there is replaced, not followed; a
  // folder there is refused). On any failure the staged file is removed.
  FsError commit(const std::string& finalPath);
  // matchExisting and then commit, as one step: where the system can rename without replacing,
  // it tries that first, so that storing a new name never has to look the name up first.
  FsError commitOver(const std::string& finalPath);

 private:
  void discard();

  std::intptr_t handle_ = -1;  // a descriptor or a Windows HANDLE
  std::string path_;
  bool flushed_ = false;  // flushData succeeded: the commit waits for the disk as well
};

// When path is a regular file (links are not followed), the time it was last modified.
std::optional<std::time_t> regularFileModified(const std::string& path);

}  // namespace quillbox::platform
