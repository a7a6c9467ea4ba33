#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/open_file.hpp"

namespace quillbox::platform {

// A file read and written at explicit offsets by work that spans many requests and possibly
// several processes (resumable uploads). Its lock is exclusive between handles, whether they
// belong to one thread, two threads or two processes; it is advisory, so only other users of
// this class honour it, and it goes with the handle.
class LockedFile {
 public:
  LockedFile() = default;
  ~LockedFile();
  LockedFile(LockedFile&& other) noexcept;
  LockedFile& operator=(LockedFile&& other) noexcept;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Creates a new file, mode 0666 before the file-creation mask; an existing one is refused
  // (other). On failure the result is not open and error tells why.
  static LockedFile create(const std::string& path, FsError& error);
  // Opens an existing file for reading and writing, without locking it.
  static LockedFile open(const std::string& path, FsError& error);

  bool isOpen() const { return handle_ != -1; }

  // Takes the lock without waiting; false when another handle holds it.
  bool tryLock();

  std::optional<std::uint64_t> size() const;
  // When the content last changed, in whole seconds since the epoch.
  std::optional<std::time_t> modified() const;
  // The whole content; meant for small records.
  FsError readAll(std::string& content) const;
  // Writes all of bytes at offset; the file grows as needed.
  FsError writeAt(std::uint64_t offset, std::string_view bytes);
  FsError truncate(std::uint64_t size);
  // Waits until the disk holds what was written (durable mode, before a reply).
  FsError flush();
  // Closes the handle at once, which also gives up the lock.
  FsError close();

 private:
  explicit LockedFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

// Renames from over to (both in one folder). When to is an existing regular file (links are
// not followed), from takes its permission bits first, and a file this process may not write
// is refused, as an overwrite in place would be; a folder in the way is refused too. With
// writeThrough (durable mode), the move waits for the disk where the system moves that way
// (Windows); elsewhere a folder flush after it does that job.
enum class MoveWrites { cached, writeThrough };
FsError replaceFile(const std::string& from, const std::string& to,
                    MoveWrites writes = MoveWrites::cached);

// The bytes that this process may still write to the file system that holds folder.
std::optional<std::uint64_t> availableSpace(const std::string& folder);

}  // namespace quillbox::platform
