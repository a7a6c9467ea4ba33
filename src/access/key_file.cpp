#include "access/key_file.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace quillbox::access {

std::optional<std::string> readKeyFile(const std::string& path, std::string& reason) {
  std::error_code ec;
  std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    reason = "key file " + path + ": cannot be read (" +
             (ec ? ec.message() : std::string("no such file")) + ")";
    return std::nullopt;
  }
  if (!std::filesystem::is_regular_file(status)) {
    reason = "key file " + path + ": not a regular file";
    return std::nullopt;
  }
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > kMaxKeyFileSize) {
    reason = "key file " + path + ": larger than 1 MiB";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    reason = "key file " + path + ": cannot be read";
    return std::nullopt;
  }
  if (content.size() > kMaxKeyFileSize) {
    reason = "key file " + path + ": larger than 1 MiB";
    return std::nullopt;
  }
  return content;
}

std::optional<KeySet> keySetOfFile(const std::string& path, const std::string& content,
                                   std::string& reason) {
  std::string why;
  std::optional<KeySet> keys = parseKeySet(content, why);
  if (!keys) reason = "key file " + path + ": " + why;
  return keys;
}

}  // namespace quillbox::access
