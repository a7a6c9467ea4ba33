#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillbox::testing {

// The black-box tests normally start the binary built beside them. QUILLBOX_SERVER_COMMAND,
// when set, is the command that starts the service instead, its words separated by blanks (for
// instance "wine /path/to/quillbox.exe"); the words are used as they are, without quoting.
std::optional<std::vector<std::string>> serverCommandOverride();

// Whether the service under test is the Windows build (QUILLBOX_TARGET=windows): it has no
// property level, no POST /loadattachmentslist and the Windows file-name rules.
bool targetIsWindows();

}  // namespace quillbox::testing
