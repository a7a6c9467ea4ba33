#include "platform/process.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "platform/linux_only.hpp"
#include "platform/open_file_limit.hpp"

#if QUILLBOX_LINUX_ONLY_CALLS
#include <sched.h>
#include <sys/syscall.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#endif

namespace quillbox::platform {

void raiseOpenFileLimit(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur >= wanted) return;
  rlimit raised = limit;
  raised.rlim_cur = wanted;
  if (raised.rlim_max < wanted) raised.rlim_max = wanted;
  // Raising the hard limit needs privileges; without them, go as far as the system lets us.
  if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return;
  std::uint64_t ceiling = limit.rlim_max < wanted ? limit.rlim_max : wanted;
  highestAcceptedLimit(limit.rlim_cur, ceiling, [&](std::uint64_t value) {
    rlimit attempt = limit;
    attempt.rlim_cur = static_cast<rlim_t>(value);
    return ::setrlimit(RLIMIT_NOFILE, &attempt) == 0;
  });
}

void ignoreBrokenPipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

namespace {

// The status a shell gives a process the signal ended.
void endBySignal(int signal) {
  ::_exit(128 + signal);
}

}  // namespace

void endAtStopSignalsAsFirstProcess() {
  if (::getpid() != 1) return;
  struct sigaction action {};
  action.sa_handler = endBySignal;
  sigemptyset(&action.sa_mask);  // a macro on macOS
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

void returnLargeBuffersToTheSystem() {
#if QUILLBOX_LINUX_ONLY_CALLS && defined(__GLIBC__)
  // A fixed threshold: the adaptive one moves freed large blocks into per-thread arenas, where
  // one event loop after another keeps megabytes it no longer uses.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

void lowerThisThreadsPriority() {
#if defined(__APPLE__)
  // The background band: lowest CPU priority and throttled disk access, for this thread only.
  ::setpriority(PRIO_DARWIN_THREAD, 0, PRIO_DARWIN_BG);
#elif QUILLBOX_LINUX_ONLY_CALLS
  // Here a nice value belongs to one thread; the idle disk class waits for an idle disk.
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  ::setpriority(PRIO_PROCESS, thread, 19);
  constexpr int kIoprioWhoProcess = 1;
  constexpr int kIoprioIdleClass = 3 << 13;
  ::syscall(SYS_ioprio_set, kIoprioWhoProcess, thread, kIoprioIdleClass);
#endif
  // Elsewhere a nice value would lower the whole process, requests included: leave it.
}

unsigned usableProcessorCount() {
#if QUILLBOX_LINUX_ONLY_CALLS
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

}  // namespace quillbox::platform
