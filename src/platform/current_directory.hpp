#pragma once

#include <optional>
#include <string>

namespace quillbox::platform {

// The process's working directory as an absolute path; on failure nullopt, with the system's
// description of the cause in error.
std::optional<std::string> currentDirectory(std::string& error);

}  // namespace quillbox::platform
