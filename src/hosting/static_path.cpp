#include "hosting/static_path.hpp"

#include <vector>

#include "core/text/url_encoding.hpp"

namespace quillbox::hosting {

std::optional<std::string> mapStaticPath(std::string_view requestPath, platform::PathRules rules) {
  std::string decoded = core::percentDecode(requestPath, /*plusIsSpace=*/false);
  if (decoded.find('\0') != std::string::npos) return std::nullopt;

  // Runs of separators give empty levels, and a ".." at the top has nothing to remove.
  std::vector<std::string_view> segments;
  platform::appendPathLevels(decoded, segments, rules);

  std::string mapped;
  mapped.reserve(decoded.size() + 1);
  for (std::string_view segment : segments) {
    mapped.push_back('/');
    mapped.append(segment);
  }
  return mapped;
}

}  // namespace quillbox::hosting
