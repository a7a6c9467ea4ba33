#pragma once

#include <string>
#include <string_view>

#include "attachments/durability.hpp"
#include "platform/fs.hpp"

namespace quillbox::attachments {

// Replaces folder/name with content as a whole: the bytes go to a staged file in folder itself
// (under a name no stored file can have), which is then renamed over name, a rename within one
// folder. An existing regular file there keeps its permission bits; a new one gets 0666 before
// the file-creation mask; a folder at that name is refused. On failure the previous file stays
// as it was and the staged file is gone. In durable mode the bytes are on the disk before the
// rename; the folder's flush after it is the caller's, so that several files share it.
platform::FsError writeFileAtomically(const std::string& folder, std::string_view name,
                                      std::string_view content, const Durability& durability = {});

}  // namespace quillbox::attachments
