#pragma once

#include <string>

#include "platform/open_file.hpp"

namespace quillbox::platform {

// Opens the file at path for reading when it is a regular file that lies inside the folder root
// once every link on the way has been followed; path names a place below root (root, a
// separator, then the levels below it). Everything that is not such a file counts as notFound:
// a missing entry, a folder, a device or FIFO, a link that leads out of root or nowhere, a path
// with a NUL byte. Other failures (no permission, too many open files) are other. On success
// status holds what the open file reports.
OpenFile openRegularFileInside(const std::string& root, const std::string& path, FileStatus& status,
                               FsError& error);

}  // namespace quillbox::platform
