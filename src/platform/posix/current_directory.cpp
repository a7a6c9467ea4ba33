#include "platform/current_directory.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace quillbox::platform {

std::optional<std::string> currentDirectory(std::string& error) {
  std::vector<char> buffer(256);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    if (errno != ERANGE) {
      error = std::generic_category().message(errno);
      return std::nullopt;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace quillbox::platform
