/*
 * Sorts the calling thread's current errno into a cause, so it must run before another call
 * overwrites errno.
 */
#include "platform/failure_cause.hpp"

#include <cerrno>

namespace quillbox::platform {

FailureCause lastFailureCause() {
  switch (errno) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return FailureCause::diskFull;
    case EACCES:
    case EPERM:
    case EROFS: return FailureCause::permission;
    default: return FailureCause::other;
  }
}

}  // namespace quillbox::platform
