#pragma once

#include <cstdint>

namespace quillbox::platform {

// Sets the address options of a listening socket before it binds. POSIX: address reuse, so a
// restarted server binds while old connections linger in TIME_WAIT (a live listener on the
// port still makes bind fail). Windows: exclusive use, so no other socket can bind the port
// while this one holds it, even one that asks for address reuse.
void setListenerAddressOptions(std::intptr_t socket);

// Whether an accept failed with this system error code only because the client reset its
// connection before it was taken (Windows reports that from the accept itself).
bool acceptFailedForAGoneClient(int systemErrorCode);

// Closes an accepted socket that no event loop took.
void closeSocket(std::intptr_t socket);

}  // namespace quillbox::platform
