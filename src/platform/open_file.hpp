#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace quillbox::platform {

// How a file-system call failed; callers never see errno or GetLastError.
enum class FsError { none, notFound, other };

// An open, read-only file. Closing happens when the object goes away.
class OpenFile {
 public:
  OpenFile() = default;
  ~OpenFile();
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // Opens path for reading; on failure the result is closed and error tells why.
  static OpenFile open(const std::string& path, FsError& error);

  bool isOpen() const { return handle_ >= 0; }
  std::intptr_t nativeHandle() const { return handle_; }

 private:
  explicit OpenFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

}  // namespace quillbox::platform
