#pragma once

#include <cstddef>
#include <cstdint>

#ifndef _WIN32
#include <sys/socket.h>
#endif

#include "platform/linux_only.hpp"

namespace quillbox::platform {

// Send flag telling the kernel that more data follows at once (0 where there is no such flag).
#if QUILLBOX_LINUX_ONLY_CALLS
inline constexpr int kMoreToSendFlag = MSG_MORE;
#else
inline constexpr int kMoreToSendFlag = 0;
#endif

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
