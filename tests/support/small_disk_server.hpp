#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/reserved_port.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::testing {

// The built service with its docs folder on a file system of its own, of a fixed size, so that a
// test can fill the disk. The file system is a tmpfs mounted in a private mount namespace of the
// server process (with a user namespace of its own when not run as root), so nothing outside
// the process sees it and it goes away with the process. QUILLBOX_SERVER_COMMAND, when set,
// starts the service as it does for ServerProcess.
class SmallDiskServer {
 public:
  // Starts the server in workingDirectory with docs limited to bytes. nullptr when this machine
  // lets no process mount one; why then tells the reason.
  static std::unique_ptr<SmallDiskServer> start(const std::filesystem::path& workingDirectory,
                                                std::size_t bytes, std::string& why);
  ~SmallDiskServer();
  SmallDiskServer(const SmallDiskServer&) = delete;
  SmallDiskServer& operator=(const SmallDiskServer&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // A path below the working directory as the server sees it (through its own root, so that the
  // small docs folder is the one looked at).
  std::filesystem::path inside(const std::string& relative) const;

 private:
  SmallDiskServer() = default;

  TempDir captures_;  // its standard error, read for sanitizer reports when it goes
  ReservedPort reservation_;
  std::filesystem::path directory_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace quillbox::testing
