#include "platform/windows/system_files.hpp"

namespace quillbox::platform::windows {

FsError fsErrorOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH: return FsError::notFound;
    default: return FsError::other;
  }
}

// Seconds from 1601-01-01 (the system's epoch) to 1970-01-01.
constexpr std::int64_t kEpochDifference = 11644473600;

std::int64_t unixSeconds(const FILETIME& time) {
  std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / 10000000) - kEpochDifference;
}

}  // namespace quillbox::platform::windows
