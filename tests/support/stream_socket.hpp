#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace quillbox::testing {

// A TCP socket that the servers the tests start do not inherit, and whose writes to a peer that
// has gone fail instead of raising SIGPIPE. macOS has neither SOCK_CLOEXEC nor MSG_NOSIGNAL:
// there the descriptor flag and SO_NOSIGPIPE are set right after the call.
inline int openStreamSocket() {
#ifdef SOCK_CLOEXEC
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd >= 0) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
  }
  return fd;
#endif
}

#ifdef MSG_NOSIGNAL
inline constexpr int kNoSignalFlag = MSG_NOSIGNAL;
#else
inline constexpr int kNoSignalFlag = 0;
#endif

}  // namespace quillbox::testing
