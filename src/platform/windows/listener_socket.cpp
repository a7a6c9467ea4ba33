#include "platform/listener_socket.hpp"

#include <windows.h>
#include <winsock2.h>

namespace quillbox::platform {

void setListenerAddressOptions(std::intptr_t socket) {
  BOOL on = TRUE;
  // A failure here shows at bind, which reports it.
  (void)::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&on), sizeof on);
}

bool acceptFailedForAGoneClient(int systemErrorCode) {
  return systemErrorCode == ERROR_NETNAME_DELETED || systemErrorCode == ERROR_UNEXP_NET_ERR;
}

void closeSocket(std::intptr_t socket) {
  (void)::closesocket(static_cast<SOCKET>(socket));
}

}  // namespace quillbox::platform
