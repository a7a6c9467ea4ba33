#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/reserved_port.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::testing {

// The nginx executable: on PATH, else in the usual sbin folders; nullopt when there is none.
std::optional<std::filesystem::path> findNginx();

// nginx run as its own master (not a daemon) with everything it writes (configuration, pid file,
// logs, buffered bodies) in a private folder, listening on a free loopback port. Stopped when
// the object goes away.
class NginxProcess {
 public:
  // siteForPort gives the text for the http block, listening on the port it is handed.
  NginxProcess(const std::filesystem::path& executable,
               const std::function<std::string(int port)>& siteForPort);
  ~NginxProcess();
  NginxProcess(const NginxProcess&) = delete;
  NginxProcess& operator=(const NginxProcess&) = delete;

  int port() const { return port_; }
  std::string errorLog() const;

 private:
  bool start(const std::filesystem::path& executable, const std::string& site);
  bool waitUntilListening();
  void stop();

  TempDir prefix_;
  std::optional<ReservedPort> reservation_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace quillbox::testing
