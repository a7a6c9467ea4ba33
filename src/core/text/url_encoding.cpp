#include "core/text/url_encoding.hpp"
#include "core/text/ascii_text.hpp"

namespace quillbox::core {
std::string percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

std::optional<std::string> firstFormValue(std::string_view text, std::string_view key) {
  // Only the matching pair's value is decoded: a large body costs no copies of the others.
  std::optional<std::string> found;
  detail::forEachRawFormPair(text, [&](std::string_view rawKey, std::string_view rawValue) {
    if (percentDecode(rawKey, true) != key) return true;
    found = percentDecode(rawValue, true);
    return false;
  });
  return found;
}

}  // namespace quillbox::core
