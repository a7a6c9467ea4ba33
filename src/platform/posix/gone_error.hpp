#pragma once

#include <cerrno>

namespace quillbox::platform {

// Whether a failed call's errno says the file is no longer there: ENOENT, or ESTALE, which a
// network file system reports for a handle or a name whose file was replaced or removed through
// another client meanwhile. Either way the name's current file, if any, is another one.
inline bool isGoneError(int err) {
  return err == ENOENT || err == ESTALE;
}

}  // namespace quillbox::platform
