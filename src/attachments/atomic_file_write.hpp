#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/fs.hpp"

namespace quillbox::attachments {

// Uploads are staged in docs/.incoming before they take their final name. A path token never
// begins with ".", so this folder can never be a user's folder, nor be listed or deleted.
std::string stagingFolder();

// Staged files younger than this may belong to another instance sharing the folder.
inline constexpr std::chrono::hours kStaleStagedAge{1};

// Replaces finalPath with content as a whole: the bytes go to a staged file in the staging
// folder (made on demand), which is then renamed over finalPath. An existing regular file there
// keeps its permission bits; a new one gets 0666 before the file-creation mask. On failure the
// previous file stays as it was and the staged file is gone.
platform::FsError writeFileAtomically(const std::string& finalPath, std::string_view content);

}  // namespace quillbox::attachments
