#include "support/process_stats.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "support/target_mode.hpp"

namespace quillbox::testing {
namespace {

std::size_t statusField(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(name + ":")) return std::stoul(line.substr(name.size() + 1));
  }
  return 0;
}

}  // namespace

bool processStatsAvailable() {
  std::error_code error;
  return std::filesystem::exists("/proc/self/status", error);
}

bool procDescribesTheService() {
  return processStatsAvailable() && !targetIsWindows();
}

std::size_t openDescriptors(pid_t pid, const std::vector<std::string>& ignoredPrefixes) {
  std::size_t count = 0;
  std::error_code error;
  const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::error_code gone;  // the descriptor may close while we look
    std::string target = std::filesystem::read_symlink(entry.path(), gone).string();
    bool ignored = false;
    for (const std::string& prefix : ignoredPrefixes)
      ignored = ignored || target.starts_with(prefix);
    if (!ignored) ++count;
  }
  return count;
}

std::size_t residentKiB(pid_t pid) {
  return statusField(pid, "VmRSS");
}

std::size_t peakResidentKiB(pid_t pid) {
  return statusField(pid, "VmHWM");
}

bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (holds()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::size_t settledCount(const std::function<std::size_t()>& count) {
  std::size_t previous = 0;
  eventually([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::size_t now = count();
    return std::exchange(previous, now) == now;
  });
  return previous;
}

std::size_t countFallsTo(std::size_t bound, const std::function<std::size_t()>& count,
                         std::chrono::milliseconds limit) {
  std::size_t now = 0;
  eventually(
      [&] {
        now = count();
        return now <= bound;
      },
      limit);
  return now;
}

std::size_t raiseOwnDescriptorLimit(std::size_t wanted) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  rlim_t target = static_cast<rlim_t>(wanted);
  if (limit.rlim_max != RLIM_INFINITY && target > limit.rlim_max) target = limit.rlim_max;
  if (target > limit.rlim_cur) {
    limit.rlim_cur = target;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace quillbox::testing
