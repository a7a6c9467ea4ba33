#pragma once

#include <cstddef>

namespace quillbox::platform {

// Raises the limit of open descriptors towards wanted, as far as the system lets us.
void raiseOpenFileLimit(std::size_t wanted);

// A peer that goes away mid-reply, or a closed pipe on standard output, must fail that one
// write instead of ending the process.
void ignoreBrokenPipes();

// The first process of a container (process 1 of its process namespace) is never ended by a
// signal it has no handler for, so a runtime's stop request would wait for its time-out and kill
// it. There the stop signals (SIGTERM, SIGINT) end the program at once, as they end it anywhere
// else (every store is written so that an abrupt end loses no stored file); elsewhere nothing
// changes.
void endAtStopSignalsAsFirstProcess();

// Large short-lived buffers (decoded bodies, big replies) go back to the system when freed
// instead of staying in the allocator of the thread that used them.
void returnLargeBuffersToTheSystem();

// Lowers the CPU and, where the system has it, the disk priority of the calling thread, for
// background work that must not slow requests down.
void lowerThisThreadsPriority();

// How many processors this process may run on (its affinity mask, not the machine's count).
unsigned usableProcessorCount();

}  // namespace quillbox::platform
