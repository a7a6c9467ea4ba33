#pragma once

// Template part of url_encoding.hpp.

namespace quillbox::core {

template <class Visit>
void forEachFormPair(std::string_view text, Visit&& visit) {
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string key = percentDecode(pair.substr(0, eq), true);
    std::string value =
        eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
    if (!visit(key, value)) return;
  }
}

}  // namespace quillbox::core
