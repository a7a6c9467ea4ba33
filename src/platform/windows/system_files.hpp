#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/open_file.hpp"

namespace quillbox::platform::windows {

// What callers of the file layer see of a system error code: absent, or any other failure.
FsError fsErrorOf(DWORD code);

// The kernel handle behind a platform layer's file handle (kept as std::intptr_t in the shared
// headers, which do not include <windows.h>).
inline HANDLE handleOf(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}
inline std::intptr_t handleValue(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

// A file time (100-nanosecond ticks since 1601-01-01) as seconds since 1970-01-01.
std::int64_t unixSeconds(const FILETIME& time);

}  // namespace quillbox::platform::windows
