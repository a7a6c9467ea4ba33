#include "access/key_file.hpp"

#include "platform/open_file.hpp"

namespace quillbox::access {

std::optional<std::string> readKeyFile(const std::string& path, std::string& reason) {
  auto fail = [&](const char* why) -> std::optional<std::string> {
    reason = "key file " + path + ": " + why;
    return std::nullopt;
  };
  platform::FsError error = platform::FsError::none;
  platform::OpenFile file = platform::OpenFile::open(path, error);
  if (!file.isOpen()) {
    return fail(error == platform::FsError::notFound ? "cannot be read (no such file)"
                                                     : "cannot be read");
  }
  std::optional<platform::FileStatus> status = file.status();
  if (!status) return fail("cannot be read");
  if (status->kind != platform::FileKind::regular) return fail("not a regular file");
  if (status->size > kMaxKeyFileSize) return fail("larger than 1 MiB");
  std::string content(static_cast<std::size_t>(status->size), '\0');
  std::size_t filled = 0;
  while (filled < content.size()) {
    std::size_t n = file.readAt(filled, content.data() + filled, content.size() - filled);
    if (n == 0) break;
    filled += n;
  }
  // A file cut short while it was read reads as what it holds now; the next poll sees the rest.
  content.resize(filled);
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
