#pragma once

#include <optional>
#include <string>

#include "access/key_set.hpp"

namespace quillbox::access {

// Key set files larger than this are refused unread.
inline constexpr std::size_t kMaxKeyFileSize = 1024 * 1024;

// The whole content of the key file; nullopt with the reason when it cannot be read.
std::optional<std::string> readKeyFile(const std::string& path, std::string& reason);

// The key set of a key file's content; nullopt with the reason, which names the file.
std::optional<KeySet> keySetOfFile(const std::string& path, const std::string& content,
                                   std::string& reason);

}  // namespace quillbox::access
