#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/reserved_port.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::testing {

struct ServerOptions {
  // Set in the child's environment; an entry with an empty name... is not allowed. A value of
  // nullopt removes the variable.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // Use this PORT value as it is instead of a free port, and do not wait for a listener.
  std::optional<std::string> rawPort;
  // Run standard output on a pseudo-terminal (captured the same way).
  bool stdoutOnTerminal = false;
  // Run as an unprivileged user when this process is root (see support/plain_user.hpp); the
  // working directory's tree is handed to that user at start.
  bool asPlainUser = false;
};

// Whether something accepts connections on 127.0.0.1:port right now.
bool canConnect(int port);

// The built service, started as a child process in a working directory, with its standard
// output and standard error captured to files. Killed when the object goes away; the test
// fails if its standard error holds a sanitizer report by then.
class ServerProcess {
 public:
  explicit ServerProcess(const std::filesystem::path& workingDirectory, ServerOptions options = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string stdoutText() const;
  std::string stderrText() const;
  // Waits for the process to end by itself; returns its exit status, or nullopt on time-out.
  std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits until the captured standard output holds at least lines lines.
  bool waitForStdoutLines(std::size_t lines,
                          std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // Kills the process (when it still runs) and fails the test on a sanitizer report.
  void kill();

 private:
  bool start(const std::filesystem::path& workingDirectory, const std::string& portValue);
  bool waitUntilListening();

  ServerOptions options_;
  TempDir captures_;
  std::optional<ReservedPort> reservation_;
  pid_t pid_ = -1;
  int port_ = 0;
  int ptyMaster_ = -1;
  bool exited_ = false;
  bool reportRead_ = false;
};

}  // namespace quillbox::testing
