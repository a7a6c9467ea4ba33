#pragma once

// Whether the test processes switch user and start the program with the calls only Linux has
// (setresuid/setresgid; execveat on an O_PATH descriptor). Elsewhere the POSIX calls stand in.
#ifdef __linux__
#define QUILLBOX_TEST_LINUX_PROCESS_CALLS 1
#else
#define QUILLBOX_TEST_LINUX_PROCESS_CALLS 0
#endif
