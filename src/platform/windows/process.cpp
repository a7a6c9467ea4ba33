#include "platform/process.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <bit>
#include <cstdio>
#include <thread>

namespace quillbox::platform {

// Sockets and files are kernel handles here, with no per-process limit short of memory; the C
// library's descriptor table, which has one, holds only the standard streams.
void raiseOpenFileLimit(std::size_t) {}

// There is no signal for a broken pipe here: a write to a closed pipe or socket fails with an
// error. What remains to set up is the C library's text mode on standard output and standard
// error, which would add a carriage return before each line feed of the console lines.
void ignoreBrokenPipes() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

// Windows has no process 1 that ignores signals.
void endAtStopSignalsAsFirstProcess() {}

// The Windows heap returns large blocks to the system by itself.
void returnLargeBuffersToTheSystem() {}

void lowerThisThreadsPriority() {
  // Background mode lowers the thread's CPU, disk and memory priorities together.
  ::SetThreadPriority(::GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);
}

unsigned usableProcessorCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

}  // namespace quillbox::platform
