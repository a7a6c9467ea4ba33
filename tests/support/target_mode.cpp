#include "support/target_mode.hpp"

#include <cstdlib>
#include <string_view>

namespace quillbox::testing {

std::optional<std::vector<std::string>> serverCommandOverride() {
  const char* value = std::getenv("QUILLBOX_SERVER_COMMAND");
  if (value == nullptr) return std::nullopt;
  std::vector<std::string> words;
  std::string_view rest = value;
  while (!rest.empty()) {
    std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    std::size_t end = rest.find_first_of(" \t");
    words.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  if (words.empty()) return std::nullopt;
  return words;
}

ServerCommandArgv::ServerCommandArgv() {
  std::optional<std::vector<std::string>> command = serverCommandOverride();
  if (!command) return;
  words_ = std::move(*command);
  for (std::string& word : words_)
    argv_.push_back(word.data());
  argv_.push_back(nullptr);
}

namespace {

bool targetIs(std::string_view name) {
  const char* value = std::getenv("QUILLBOX_TARGET");
  return value != nullptr && std::string_view(value) == name;
}

}  // namespace

bool targetIsWindows() {
  return targetIs("windows");
}

bool targetIsThreadSanitized() {
  return targetIs("tsan");
}

}  // namespace quillbox::testing
