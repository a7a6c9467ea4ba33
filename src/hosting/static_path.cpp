#include "hosting/static_path.hpp"

#include <vector>

#include "core/text/url_encoding.hpp"

namespace quillbox::hosting {

std::optional<std::string> mapStaticPath(std::string_view requestPath, platform::PathRules rules) {
  std::string decoded = core::percentDecode(requestPath, /*plusIsSpace=*/false);
  if (decoded.find('\0') != std::string::npos) return std::nullopt;

  auto isSeparator = [rules](char c) {
    return c == '/' || (rules == platform::PathRules::windows && c == '\\');
  };
  // Walk the segments: empty ones come from runs of "/", and a ".." at the top has nothing to
  // remove, so it is dropped.
  std::vector<std::string_view> segments;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !isSeparator(rest[end])) {
      ++end;
    }
    std::string_view segment = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }

  std::string mapped;
  mapped.reserve(decoded.size() + 1);
  for (std::string_view segment : segments) {
    mapped.push_back('/');
    mapped.append(segment);
  }
  return mapped;
}

}  // namespace quillbox::hosting
