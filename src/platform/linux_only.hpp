#pragma once

// Whether the Linux build compiles in the calls that only Linux has (sendfile, MSG_MORE, the
// affinity mask, glibc's allocator settings). The portable build (QUILLBOX_PORTABLE) leaves them
// out, so that Linux runs exactly the POSIX code that the macOS program runs.
#if defined(__linux__) && !defined(QUILLBOX_PORTABLE)
#define QUILLBOX_LINUX_ONLY_CALLS 1
#else
#define QUILLBOX_LINUX_ONLY_CALLS 0
#endif
