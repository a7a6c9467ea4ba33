#include "platform/send_file.hpp"

#include <windows.h>
#include <winsock2.h>

#include <algorithm>

namespace quillbox::platform {

// TransmitFile would block a socket that is not overlapped, so the slice goes through a buffer:
// read at the offset, then one non-blocking send.
SendFileResult sendFileChunk(std::intptr_t socket, std::intptr_t file, std::uint64_t offset,
                             std::size_t count) {
  SendFileResult result;
  char chunk[65536];
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  DWORD wanted = static_cast<DWORD>(std::min(count, sizeof chunk));
  if (!::ReadFile(reinterpret_cast<HANDLE>(file), chunk, wanted, &read, &position) || read == 0) {
    // The file ended before the slice did (it shrank on disk), or it cannot be read.
    result.failed = true;
    return result;
  }
  int sent = ::send(static_cast<SOCKET>(socket), chunk, static_cast<int>(read), 0);
  if (sent > 0) {
    result.sent = static_cast<std::size_t>(sent);
  } else if (sent == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
    result.wouldBlock = true;
  } else {
    result.failed = true;
  }
  return result;
}

}  // namespace quillbox::platform
