#include "platform/listener_socket.hpp"

#include <sys/socket.h>
#include <unistd.h>

namespace quillbox::platform {

void setListenerAddressOptions(std::intptr_t socket) {
  int on = 1;
  // A failure here shows at bind, which reports it.
  (void)::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

bool acceptFailedForAGoneClient(int) {
  return false;  // POSIX systems drop such a connection before accept sees it
}

void closeSocket(std::intptr_t socket) {
  (void)::close(static_cast<int>(socket));
}

}  // namespace quillbox::platform
