#include "core/text/credential_mask.hpp"

#include <array>
#include <cctype>

namespace quillbox::core {

namespace {

constexpr std::string_view kMask = "***";

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

bool endsValue(char c, bool inQuery) {
  return c == '\r' || c == '\n' || (inQuery && (c == '&' || c == ' ' || c == '#'));
}

}  // namespace

std::string withCredentialsMasked(std::string_view head) {
  constexpr std::array<std::string_view, 2> kFields = {"authorization:", "proxy-authorization:"};
  constexpr std::string_view kQueryField = "access_token=";
  std::string out;
  out.reserve(head.size());
  bool lineStart = true;
  std::size_t i = 0;
  while (i < head.size()) {
    std::string_view rest = head.substr(i);
    std::size_t name = 0;
    bool inQuery = false;
    if (lineStart) {
      for (std::string_view field : kFields) {
        if (startsWithIgnoreCase(rest, field)) name = field.size();
      }
    }
    if (name == 0 && (head[i] == '?' || head[i] == '&' || head[i] == ';') &&
        startsWithIgnoreCase(rest.substr(1), kQueryField)) {
      name = 1 + kQueryField.size();
      inQuery = true;
    }
    if (name > 0) {
      out.append(rest.substr(0, name));
      i += name;
      std::size_t end = i;
      while (end < head.size() && !endsValue(head[end], inQuery))
        ++end;
      if (end > i) out.append(kMask);
      i = end;
      lineStart = false;
      continue;
    }
    lineStart = head[i] == '\n';
    out.push_back(head[i]);
    ++i;
  }
  return out;
}

}  // namespace quillbox::core
