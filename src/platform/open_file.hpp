#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace quillbox::platform {

// How a file-system call failed; callers never see errno or GetLastError.
enum class FsError { none, notFound, other };

enum class FileKind { regular, directory, other };

// What the open handle reports about its file.
struct FileStatus {
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;
  std::time_t modified = 0;  // whole seconds since the epoch
};

// An open, read-only file. Closing happens when the object goes away.
class OpenFile {
 public:
  OpenFile() = default;
  ~OpenFile();
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // Opens path for reading (a directory opens too); on failure the result is closed and error
  // tells why.
  static OpenFile open(const std::string& path, FsError& error);
  // Takes over a handle opened by other means; it closes with the object.
  static OpenFile adopt(std::intptr_t handle) { return OpenFile(handle); }

  bool isOpen() const { return handle_ >= 0; }
  std::intptr_t nativeHandle() const { return handle_; }

  // Kind, size and modification time of the opened file; nullopt when the system cannot tell.
  std::optional<FileStatus> status() const;
  // Reads up to count bytes from offset without moving any shared file position, so replies
  // that send the same handle concurrently are not disturbed. Returns the number of bytes
  // read: fewer at the end of the file, 0 on failure.
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t count) const {
    FsError ignored = FsError::none;
    return readAt(offset, buffer, count, ignored);
  }
  // The same, telling why fewer bytes came: none at the end of the file, notFound when the file
  // went away under the handle (replaced or removed through another client of a network file
  // system), other for any other failure.
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t count, FsError& error) const;

 private:
  explicit OpenFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

}  // namespace quillbox::platform
