#include "platform/failure_cause.hpp"

#include <windows.h>

namespace quillbox::platform {

FailureCause lastFailureCause() {
  switch (GetLastError()) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return FailureCause::diskFull;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return FailureCause::permission;
    default: return FailureCause::other;
  }
}

}  // namespace quillbox::platform
