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

// Whether a thread other than an event loop's own may register a new socket with that loop
// while the loop runs without per-socket locks. Windows: yes, registering hands the socket to
// the loop's completion port in one system call. POSIX: no, the loop's reactor fills
// bookkeeping that it recycles from closed sockets and that its own thread reads without a
// lock; there a socket is let go of where it was accepted and registered by its loop.
#ifdef _WIN32
inline constexpr bool kLoopsRegisterSocketsFromAnyThread = true;
#else
inline constexpr bool kLoopsRegisterSocketsFromAnyThread = false;
#endif

// Closes an accepted socket that no event loop took.
void closeSocket(std::intptr_t socket);

}  // namespace quillbox::platform
