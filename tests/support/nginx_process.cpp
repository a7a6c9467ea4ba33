/*
 * Finds an nginx executable and runs it as a child process for as long as the object lives. The
 * constructor reserves a port, writes the configuration, forks, and waits until the port accepts
 * connections, starting over with a new reservation if that fails. pid_ ties the steps together:
 * it is positive while there is a child to stop and reap, and -1 otherwise.
 */
#include "support/nginx_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/server_process.hpp"

namespace quillbox::testing {
namespace {

namespace fs = std::filesystem;

// The error code overload keeps a missing or unreadable folder on PATH from throwing; it just
// counts as no match.
bool isExecutable(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored) && ::access(path.c_str(), X_OK) == 0;
}

// Run as root, nginx hands requests to workers under another user, which could not enter this
// private folder; keep them under the user that runs the test.
std::string workerUserDirective() {
  // Without root nginx cannot switch users, so the directive would have no effect.
  if (::geteuid() != 0) return "";
  const passwd* user = ::getpwuid(::geteuid());
  const group* grp = ::getgrgid(::getegid());
  if (!user || !grp) return "";
  return "user " + std::string(user->pw_name) + " " + grp->gr_name + ";\n";
}

}  // namespace

std::optional<fs::path> findNginx() {
  std::vector<fs::path> folders;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream list(path);
    std::string folder;
    while (std::getline(list, folder, ':'))
      if (!folder.empty()) folders.emplace_back(folder);
  }
  // /usr/sbin is often missing from an unprivileged user's PATH.
  for (const char* folder : {"/usr/sbin", "/usr/local/sbin", "/usr/local/nginx/sbin"})
    folders.emplace_back(folder);
  // The first match wins, so PATH takes precedence over the fixed folders.
  for (const fs::path& folder : folders) {
    if (isExecutable(folder / "nginx")) return folder / "nginx";
  }
  return std::nullopt;
}

NginxProcess::NginxProcess(const fs::path& executable,
                           const std::function<std::string(int port)>& siteForPort) {
  // Something outside the tests may still take the port before nginx binds: try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    reservation_.emplace();
    port_ = reservation_->number();
    // The site text is made anew for each port. start() is false only when fork fails; a failed
    // exec shows up later, as a child that exits while waitUntilListening() polls.
    if (!start(executable, siteForPort(port_))) throw std::runtime_error("fork failed");
    if (waitUntilListening()) return;
    stop();
  }
  throw std::runtime_error("nginx did not start listening:\n" + errorLog());
}

NginxProcess::~NginxProcess() {
  stop();
}

bool NginxProcess::start(const fs::path& executable, const std::string& site) {
  const fs::path dir = prefix_.path();
  const std::string at = dir.string() + "/";
  prefix_.write("site.conf", site);
  // The compiled-in paths for logs and buffered bodies lie in system folders; move them all here.
  prefix_.write("nginx.conf", workerUserDirective() +
                                  "worker_processes 1;\n"
                                  "error_log " +
                                  at +
                                  "error.log;\n"
                                  "events { worker_connections 256; }\n"
                                  "http {\n"
                                  "  access_log " +
                                  at +
                                  "access.log;\n"
                                  "  client_body_temp_path " +
                                  at +
                                  "client_body;\n"
                                  "  proxy_temp_path " +
                                  at +
                                  "proxy;\n"
                                  "  fastcgi_temp_path " +
                                  at +
                                  "fastcgi;\n"
                                  "  uwsgi_temp_path " +
                                  at +
                                  "uwsgi;\n"
                                  "  scgi_temp_path " +
                                  at +
                                  "scgi;\n"
                                  "  include " +
                                  at +
                                  "site.conf;\n"
                                  "}\n");
  // All strings are built before the fork, so the child only passes ready pointers to system calls
  // and does not allocate memory.
  const std::string prefixArg = at;
  const std::string conf = at + "nginx.conf";
  const std::string errorLogPath = at + "error.log";
  // With the daemon mode off nginx stays in the forked process, so pid_ is the master that stop()
  // signals and waits for.
  const std::string globals = "daemon off; pid " + at + "nginx.pid;";
  const std::string output = at + "output";
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Its own process group, so that workers left by a master that had to be killed go too.
    ::setpgid(0, 0);
    // This catches what nginx prints before its error log is open, such as configuration errors;
    // errorLog() returns it first. Each attempt empties the file.
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    ::execl(executable.c_str(), executable.c_str(), "-p", prefixArg.c_str(), "-c", conf.c_str(),
            "-e", errorLogPath.c_str(), "-g", globals.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit leaves the test program's exit handlers and buffered
    // output to the parent.
    _exit(127);
  }
  ::setpgid(pid, pid);
  // Parent and child both set the group, so it exists whichever of them runs first.
  pid_ = pid;
  return true;
}

// Waits up to 250 times 20 ms, about five seconds, besides the time the connection attempts take.
bool NginxProcess::waitUntilListening() {
  for (int i = 0; i < 250; ++i) {
    int status;
    // The child has exited and is reaped here, so its pid must be forgotten: the system may give
    // it to another process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (canConnect(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void NginxProcess::stop() {
  // The guard matters beyond saving work: kill with -1 would signal every process this user may
  // signal.
  if (pid_ <= 0) return;
  // A fast shutdown: the master stops its workers, then itself.
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status;
  // Polls so that the wait can be bounded. After five seconds the whole group is killed, workers
  // included, and the blocking wait then reaps the master.
  while (::waitpid(pid_, &status, WNOHANG) != pid_) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

std::string NginxProcess::errorLog() const {
  return prefix_.read("output") + prefix_.read("error.log");
}

}  // namespace quillbox::testing
