#include "support/reserved_port.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "support/stream_socket.hpp"

namespace quillbox::testing {
namespace {

namespace fs = std::filesystem;

// The ports to choose from: those below the ephemeral range, or above it where it starts too low
// to leave room below.
std::pair<int, int> candidateRange() {
  int first = 32768;
  int last = 60999;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  range >> first >> last;
  if (first - 1 >= 12000) return {10000, first - 1};
  return {last + 1, 65535};
}

// The lock files stay behind, empty: removing one could let two processes lock two files of the
// same name.
fs::path lockFolder() {
  const char* tmp = std::getenv("TMPDIR");
  fs::path folder = fs::path(tmp && *tmp ? tmp : "/tmp") / "quillbox-test-ports";
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  // Shared by every user who runs the tests here (root in a container, a plain user outside).
  fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit, ignored);
  return folder;
}

}  // namespace

bool portIsFree(int port) {
  int fd = openStreamSocket();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

ReservedPort::ReservedPort() {
  const auto [first, last] = candidateRange();
  const fs::path folder = lockFolder();
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(first, last);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = pick(random);
    const std::string lock = (folder / std::to_string(port)).string();
    int fd = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && portIsFree(port)) {
      number_ = port;
      lockFd_ = fd;
      return;
    }
    ::close(fd);
  }
  throw std::runtime_error("no free port to reserve");
}

ReservedPort::~ReservedPort() {
  if (lockFd_ >= 0) ::close(lockFd_);
}

}  // namespace quillbox::testing
