#pragma once

// Template part of url_encoding.hpp.

namespace quillbox::core {
namespace detail {

// The undecoded key and value of each non-empty pair; a pair without "=" has an empty value.
template <class Visit>
void forEachRawFormPair(std::string_view text, Visit&& visit) {
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (!visit(pair.substr(0, eq), value)) return;
  }
}

}  // namespace detail

template <class Visit>
void forEachFormPair(std::string_view text, Visit&& visit) {
  detail::forEachRawFormPair(text, [&](std::string_view rawKey, std::string_view rawValue) {
    std::string key = percentDecode(rawKey, true);
    std::string value = percentDecode(rawValue, true);
    return visit(key, value);
  });
}

}  // namespace quillbox::core
