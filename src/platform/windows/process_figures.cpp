#include "platform/process_figures.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

namespace quillbox::platform {
namespace {

// 100-nanosecond intervals.
std::uint64_t intervals(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// From 1601-01-01, where FILETIME counts, to the Unix epoch.
constexpr std::uint64_t kEpochOffset = 116444736000000000ULL;
// The system's limit of handles per process.
constexpr std::uint64_t kHandleLimit = 1ULL << 24;

}  // namespace

ProcessFigures readProcessFigures() {
  ProcessFigures figures;
  HANDLE self = GetCurrentProcess();
  FILETIME created{}, exited{}, kernel{}, user{};
  if (GetProcessTimes(self, &created, &exited, &kernel, &user)) {
    figures.cpuSeconds = static_cast<double>(intervals(kernel) + intervals(user)) / 1e7;
    figures.startTime = static_cast<double>(intervals(created) - kEpochOffset) / 1e7;
  }
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof memory;
  if (GetProcessMemoryInfo(self, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                           sizeof memory)) {
    figures.residentBytes = memory.WorkingSetSize;
    figures.virtualBytes = memory.PrivateUsage;
  }
  DWORD handles = 0;
  if (GetProcessHandleCount(self, &handles)) figures.openDescriptors = handles;
  figures.descriptorLimit = kHandleLimit;
  return figures;
}

}  // namespace quillbox::platform
