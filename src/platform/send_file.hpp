#pragma once

#include <cstddef>
#include <cstdint>

namespace quillbox::platform {

struct SendFileResult {
  std::size_t sent = 0;     // bytes written to the socket by this call
  bool wouldBlock = false;  // the socket's send buffer is full: wait until it is writable
  bool failed = false;      // the connection or the file failed
};

// Sends up to count bytes of file from offset on a non-blocking socket, without copying them
// through user space where the OS allows.
SendFileResult sendFileChunk(std::intptr_t socket, std::intptr_t file, std::uint64_t offset,
                             std::size_t count);

}  // namespace quillbox::platform
