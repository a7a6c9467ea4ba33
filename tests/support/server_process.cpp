#include "support/server_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
// openpty: <pty.h> on Linux, <util.h> on macOS. Zig's macOS headers have neither, though its
// libSystem has the call: declare it as macOS does.
#if __has_include(<pty.h>)
#include <pty.h>
#elif __has_include(<util.h>)
#include <util.h>
#else
#include <sys/ioctl.h>
#include <termios.h>
extern "C" int openpty(int*, int*, char*, struct termios*, struct winsize*);
#endif

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/linux_process_calls.hpp"
#include "support/plain_user.hpp"
#include "support/sanitizer.hpp"
#include "support/stream_socket.hpp"
#include "support/target_mode.hpp"

namespace quillbox::testing {
namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

bool canConnect(int port) {
  int fd = openStreamSocket();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

ServerProcess::ServerProcess(const std::filesystem::path& workingDirectory, ServerOptions options)
    : options_(std::move(options)) {
  if (options_.rawPort) {
    if (!start(workingDirectory, *options_.rawPort)) throw std::runtime_error("fork failed");
    return;
  }
  // Something outside the tests may still take the port before the server binds: try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    reservation_.emplace();
    port_ = reservation_->number();
    if (!start(workingDirectory, std::to_string(port_))) throw std::runtime_error("fork failed");
    if (waitUntilListening()) return;
    kill();
  }
  throw std::runtime_error("the server did not start listening: " + stderrText());
}

ServerProcess::~ServerProcess() {
  kill();
}

bool ServerProcess::start(const std::filesystem::path& workingDirectory,
                          const std::string& portValue) {
  std::string out = (captures_.path() / "stdout").string();
  std::string err = (captures_.path() / "stderr").string();
  const ServerCommandArgv commandArgv;
  // Handed over before fork; the child switches user once its files are open.
  std::optional<PlainUser> user;
  if (options_.asPlainUser) {
    user = plainUserToBecome();
    if (user) handTreeTo(workingDirectory, *user);
  }
  int master = -1;
  int slave = -1;
  if (options_.stdoutOnTerminal) {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  }
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::chdir(workingDirectory.c_str()) != 0) _exit(126);
    int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int outFd = slave >= 0 ? slave : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    ::setenv("PORT", portValue.c_str(), 1);
    ::setenv("UBSAN_OPTIONS", kUbsanOptions, 0);
    for (const auto& [name, value] : options_.env) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    if (user) {
      // The program is opened while its folders can still be searched (a build below a
      // private home, say); executing it then needs only its own execute bit.
      const char* program = commandArgv.empty() ? QUILLBOX_BINARY : commandArgv.program();
      char* const defaultArgv[] = {const_cast<char*>(QUILLBOX_BINARY), nullptr};
      char* const* argv = commandArgv.empty() ? defaultArgv : commandArgv.argv();
#if QUILLBOX_TEST_LINUX_PROCESS_CALLS
      int programFd = std::strchr(program, '/') ? ::open(program, O_PATH | O_CLOEXEC) : -1;
      if (!become(*user)) _exit(125);
      if (programFd >= 0) {
        ::execveat(programFd, "", argv, environ, AT_EMPTY_PATH);
      } else {
        ::execvp(program, argv);
      }
#else
      // Without execveat (and without fexecve on macOS) the program is executed by its path,
      // which the plain user must then be able to reach.
      if (!become(*user)) _exit(125);
      ::execvp(program, argv);
#endif
      _exit(127);
    }
    if (!commandArgv.empty()) {
      ::execvp(commandArgv.program(), commandArgv.argv());
      _exit(127);
    }
    ::execl(QUILLBOX_BINARY, QUILLBOX_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  pid_ = pid;
  exited_ = false;
  reportRead_ = false;
  if (slave >= 0) {
    ::close(slave);
    ptyMaster_ = master;
    // Copy what the terminal shows into the capture file in the background.
    std::thread([master, out] {
      std::ofstream file(out, std::ios::binary | std::ios::trunc);
      char chunk[4096];
      ssize_t n;
      while ((n = ::read(master, chunk, sizeof chunk)) > 0) {
        file.write(chunk, n);
        file.flush();
      }
      ::close(master);
    }).detach();
  }
  return true;
}

bool ServerProcess::waitUntilListening() {
  for (int i = 0; i < 500; ++i) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      return false;
    }
    if (canConnect(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string ServerProcess::stdoutText() const {
  return readFile(captures_.path() / "stdout");
}
std::string ServerProcess::stderrText() const {
  return readFile(captures_.path() / "stderr");
}

bool ServerProcess::waitForStdoutLines(std::size_t lines, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::string text = stdoutText();
    std::size_t count = 0;
    for (char c : text)
      count += c == '\n' ? 1 : 0;
    if (count >= lines) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<int> ServerProcess::waitForExit(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ServerProcess::kill() {
  if (pid_ > 0 && !exited_) {
    if (kAddressSanitizer || targetIsThreadSanitized()) {
      // A report about work done after the last reply may still be on its way; a process
      // that stops on one exits by itself once it is written.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
      while (!exited_ && std::chrono::steady_clock::now() < deadline) {
        exited_ = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (!exited_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (!exited_ && !sanitizerReport(stderrText()).empty()) waitForExit();
    }
    if (!exited_) {
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // Nobody waited for this end: whatever failed around it, this is the likely cause.
        std::cerr << "the service had ended by itself ("
                  << (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                        : "signal " + std::to_string(WTERMSIG(status)))
                  << "); its standard error:\n"
                  << stderrText() << std::endl;
      } else {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      exited_ = true;
    }
  }
  // The copying thread closes the terminal once the child's side is gone.
  ptyMaster_ = -1;
  if (pid_ > 0 && !reportRead_) {
    reportRead_ = true;
    expectNoSanitizerReport(stderrText(), "the service");
  }
}

}  // namespace quillbox::testing
