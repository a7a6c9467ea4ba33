#include "platform/process_figures.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/linux_only.hpp"

#if defined(__APPLE__)
#include <mach/mach.h>
#include <sys/sysctl.h>
#endif

namespace quillbox::platform {
namespace {

double seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Entries of the folder that lists the open descriptors, less ".", ".." and the descriptor of
// the listing itself.
std::optional<std::uint64_t> countOpenDescriptors(const char* folder) {
  DIR* listing = opendir(folder);
  if (!listing) return std::nullopt;
  std::uint64_t count = 0;
  while (dirent* entry = readdir(listing)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(listing);
  return count > 0 ? count - 1 : 0;
}

#if QUILLBOX_LINUX_ONLY_CALLS
// Resident and virtual size, and the start time, which /proc has and POSIX does not.
void readProcFigures(ProcessFigures& figures) {
  long page = sysconf(_SC_PAGESIZE);
  long ticks = sysconf(_SC_CLK_TCK);
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses: the fields start after the last ")".
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // Field 3 (state) is the first here; 22 is the start time, 23 the virtual and 24 the resident
  // size.
  unsigned long long startTicks = 0, virtualSize = 0, residentPages = 0;
  for (int number = 3; number <= 24 && fields >> field; ++number) {
    if (number == 22) startTicks = std::stoull(field);
    if (number == 23) virtualSize = std::stoull(field);
    if (number == 24) residentPages = std::stoull(field);
  }
  figures.virtualBytes = virtualSize;
  figures.residentBytes = residentPages * static_cast<unsigned long long>(page);
  std::ifstream system("/proc/stat");
  std::string line;
  while (std::getline(system, line)) {
    if (line.rfind("btime ", 0) == 0 && ticks > 0) {
      figures.startTime =
          std::stod(line.substr(6)) + static_cast<double>(startTicks) / static_cast<double>(ticks);
    }
  }
}
#endif

#if defined(__APPLE__)
void readMachFigures(ProcessFigures& figures) {
  mach_task_basic_info info{};
  mach_msg_type_number_t count = MACH_TASK_BASIC_INFO_COUNT;
  if (task_info(mach_task_self(), MACH_TASK_BASIC_INFO, reinterpret_cast<task_info_t>(&info),
                &count) == KERN_SUCCESS) {
    figures.residentBytes = info.resident_size;
    figures.virtualBytes = info.virtual_size;
  }
  int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(getpid())};
  kinfo_proc process{};
  size_t size = sizeof process;
  if (sysctl(name, 4, &process, &size, nullptr, 0) == 0 && size > 0) {
    figures.startTime = seconds(process.kp_proc.p_starttime);
  }
}
#endif

}  // namespace

ProcessFigures readProcessFigures() {
  ProcessFigures figures;
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    figures.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    figures.descriptorLimit = static_cast<std::uint64_t>(limit.rlim_cur);
  }
#if QUILLBOX_LINUX_ONLY_CALLS
  figures.openDescriptors = countOpenDescriptors("/proc/self/fd");
  readProcFigures(figures);
#else
  // /dev/fd lists the descriptors of the process that reads it on macOS and on Linux.
  figures.openDescriptors = countOpenDescriptors("/dev/fd");
#endif
#if defined(__APPLE__)
  readMachFigures(figures);
#endif
  return figures;
}

}  // namespace quillbox::platform
