#pragma once

namespace quillbox::testing {

// Whether a listener could bind port on the IPv4 wildcard address right now.
bool portIsFree(int port);

// A TCP port for a server under test, free when taken and kept from every other test process
// until this object goes.
//
// Many tests start servers side by side, and a program under wine takes a good part of a second
// to bind. A port asked of the system by binding port 0 could meanwhile go to another test that
// binds port 0 too (a server started with PORT=0, a client's own end), and a test would then talk
// to another test's server. So ports come from below the system's ephemeral range, which port 0
// never hands out, and a lock file per port, held for the object's life and released by the
// system should the process die, keeps concurrent test processes off each other's.
class ReservedPort {
 public:
  ReservedPort();
  ~ReservedPort();
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;

  int number() const { return number_; }

 private:
  int number_ = 0;
  int lockFd_ = -1;
};

}  // namespace quillbox::testing
