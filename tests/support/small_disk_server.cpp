#include "support/small_disk_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/sanitizer.hpp"
#include "support/server_process.hpp"
#include "support/target_mode.hpp"

namespace quillbox::testing {
namespace {

#ifdef __linux__
bool writeText(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}
#endif

// In the child: a private mount namespace (and, without root, a user namespace that maps this
// user to its root) with a tmpfs of the given size on docs. Returns what failed, or "".
std::string confine(const std::string& docs, std::size_t bytes) {
#ifndef __linux__
  (void)docs;
  (void)bytes;
  return "mount namespaces are Linux's";
#else
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  if (uid != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return std::string("unshare(user, mount): ") + std::strerror(errno);
    }
    if (!writeText("/proc/self/setgroups", "deny") ||
        !writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return std::string("cannot map the user: ") + std::strerror(errno);
    }
  } else if (::unshare(CLONE_NEWNS) != 0) {
    return std::string("unshare(mount): ") + std::strerror(errno);
  }
  // Keep the mount from spreading back into the namespace it came from.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("making mounts private: ") + std::strerror(errno);
  }
  std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("quillbox-small-disk", docs.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              options.c_str()) != 0) {
    return std::string("mount tmpfs: ") + std::strerror(errno);
  }
  return "";
#endif
}

}  // namespace

std::unique_ptr<SmallDiskServer> SmallDiskServer::start(const std::filesystem::path& directory,
                                                        std::size_t bytes, std::string& why) {
  std::filesystem::create_directories(directory / "docs");
  const std::string docs = (directory / "docs").string();
  std::unique_ptr<SmallDiskServer> server(new SmallDiskServer());
  const int port = server->reservation_.number();
  const std::string err = (server->captures_.path() / "stderr").string();
  const ServerCommandArgv commandArgv;
  int report[2];
  if (::pipe(report) != 0 || ::fcntl(report[0], F_SETFD, FD_CLOEXEC) != 0 ||
      ::fcntl(report[1], F_SETFD, FD_CLOEXEC) != 0) {
    why = "pipe failed";
    return nullptr;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    why = "fork failed";
    return nullptr;
  }
  if (pid == 0) {
    ::close(report[0]);
    std::string failure = confine(docs, bytes);
    if (failure.empty() && ::chdir(directory.c_str()) != 0) failure = "chdir failed";
    if (!failure.empty()) {
      if (::write(report[1], failure.data(), failure.size()) < 0) _exit(4);
      _exit(3);
    }
    int devNull = ::open("/dev/null", O_RDWR);
    int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    ::dup2(errFd, 2);
    ::setenv("PORT", std::to_string(port).c_str(), 1);
    ::setenv("UBSAN_OPTIONS", kUbsanOptions, 0);
    // The report pipe closes on exec, which tells the parent that confinement worked.
    if (!commandArgv.empty()) {
      ::execvp(commandArgv.program(), commandArgv.argv());
      _exit(127);
    }
    ::execl(QUILLBOX_BINARY, QUILLBOX_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(report[1]);
  std::string failure;
  char chunk[256];
  ssize_t n;
  while ((n = ::read(report[0], chunk, sizeof chunk)) > 0)
    failure.append(chunk, static_cast<std::size_t>(n));
  ::close(report[0]);
  if (!failure.empty()) {
    ::waitpid(pid, nullptr, 0);
    why = failure;
    return nullptr;
  }
  server->directory_ = directory;
  server->pid_ = pid;
  server->port_ = port;
  for (int i = 0; i < 500 && !canConnect(port); ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      server->pid_ = -1;
      why = "the server exited at start-up";
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!canConnect(port)) {
    why = "the server did not start listening";
    return nullptr;
  }
  return server;
}

SmallDiskServer::~SmallDiskServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    std::ifstream in(captures_.path() / "stderr", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    expectNoSanitizerReport(text, "the service on a small disk");
  }
}

std::filesystem::path SmallDiskServer::inside(const std::string& relative) const {
  std::filesystem::path absolute = std::filesystem::absolute(directory_ / relative);
  return std::filesystem::path("/proc/" + std::to_string(pid_) + "/root") /
         absolute.relative_path();
}

}  // namespace quillbox::testing
