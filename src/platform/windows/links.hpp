#pragma once

#include <optional>
#include <string>

#include "platform/fs.hpp"
#include "platform/open_file.hpp"

// What the rule "a link is served only when it leads to a regular file inside docs" needs here.
namespace quillbox::platform::windows {

// The kind of the entry at path itself: opened without following it, so a symbolic link or a
// junction is a link whatever it names (see reparse_points.hpp).
FsError entryKindAt(const std::string& path, EntryKind& kind);

// Whether file, as reached through every link on its way, lies inside folder (itself followed
// to its end). False when either final path cannot be learned.
bool opensWithin(const OpenFile& file, const std::string& folder);

}  // namespace quillbox::platform::windows
