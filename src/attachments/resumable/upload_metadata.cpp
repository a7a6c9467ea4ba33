#include "attachments/resumable/upload_metadata.hpp"
#include "core/text/ascii_text.hpp"

#include <cstdint>

namespace quillbox::attachments::resumable {
namespace {

int sextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
  std::size_t padding = 0;
  while (!text.empty() && text.back() == '=' && padding < 2) {
    text.remove_suffix(1);
    ++padding;
  }
  // Padding, when present, fills the last group of four exactly.
  if (padding > 0 && (text.size() + padding) % 4 != 0) return std::nullopt;
  if (text.size() % 4 == 1) return std::nullopt;

  std::string bytes;
  bytes.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    int sextet = sextetOf(c);
    if (sextet < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(sextet);
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  // The bits left over after the last whole byte must be zero in a canonical encoding.
  if ((bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return bytes;
}

std::optional<std::map<std::string, std::string>> parseUploadMetadata(std::string_view header) {
  std::map<std::string, std::string> pairs;
  if (core::trimmedBy(header, core::isSpaceOrTab).empty()) return pairs;
  while (true) {
    std::size_t comma = header.find(',');
    std::string_view pair = core::trimmedBy(header.substr(0, comma), core::isSpaceOrTab);
    std::size_t space = pair.find(' ');
    std::string_view key = pair.substr(0, space);
    if (key.empty()) return std::nullopt;
    std::string value;
    if (space != std::string_view::npos) {
      std::optional<std::string> decoded = decodeBase64(pair.substr(space + 1));
      if (!decoded) return std::nullopt;
      value = std::move(*decoded);
    }
    if (!pairs.emplace(std::string(key), std::move(value)).second) return std::nullopt;
    if (comma == std::string_view::npos) return pairs;
    header.remove_prefix(comma + 1);
  }
}

}  // namespace quillbox::attachments::resumable
