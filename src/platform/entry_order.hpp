#pragma once

#include <vector>

#include "platform/fs.hpp"

namespace quillbox::platform {

// Puts entries in plain byte order of their names. The sort moves small views of the names and
// the entries are moved once into place at the end, which for folders of many files costs a
// fraction of sorting the entries themselves.
void sortByName(std::vector<FolderEntry>& entries);

}  // namespace quillbox::platform
