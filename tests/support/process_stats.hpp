#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quillbox::testing {

// What /proc tells about a running process, for tests that check a server gives back what a
// load took.

// Whether this system has /proc to read these from (Linux); tests that measure through it skip
// elsewhere, with kNeedsProc as the reason.
bool processStatsAvailable();
inline constexpr const char* kNeedsProc = "measures the server through /proc, which only Linux has";

// The descriptors the process holds, leaving out those whose target starts with one of
// ignoredPrefixes (e.g. files that a cache keeps open on purpose).
std::size_t openDescriptors(pid_t pid, const std::vector<std::string>& ignoredPrefixes = {});

// Whether /proc describes the service under test. Under wine it describes wine's process, whose
// threads hold pipes of their own and whose event loops each start a timer thread with their
// first timer: descriptor and memory counts say nothing about the program, so those parts of a
// test are left out there (kProcIsWine says why).
bool procDescribesTheService();
inline constexpr const char* kProcIsWine =
    "under wine, /proc shows wine's process: its descriptors and memory are not the program's";

// Resident memory now (VmRSS) and at its peak so far (VmHWM), in KiB.
std::size_t residentKiB(pid_t pid);
std::size_t peakResidentKiB(pid_t pid);

// Polls until holds() or the limit passes; returns the last answer.
bool eventually(const std::function<bool()>& holds,
                std::chrono::milliseconds limit = std::chrono::seconds(5));

// A count (such as a server's open descriptors) once two readings 100 ms apart agree: the last
// connections of a warm-up may still be closing on the server's side.
std::size_t settledCount(const std::function<std::size_t()>& count);

// Polls count until it is at most bound or the limit passes; returns the last count.
std::size_t countFallsTo(std::size_t bound, const std::function<std::size_t()>& count,
                         std::chrono::milliseconds limit);

// Raises this process's open-file limit towards wanted (up to the hard limit); returns the limit
// now in force.
std::size_t raiseOwnDescriptorLimit(std::size_t wanted);

}  // namespace quillbox::testing
