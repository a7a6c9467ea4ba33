// The static path mapping, by both platforms' rules. Properties: a NUL byte anywhere in the
// decoded path refuses it, and no result holds one; a result is empty or starts with "/"; no
// segment of it is empty, "." or ".." (with "\" counted as a separator on Windows); and joined
// to a root it never leaves the root, even after a lexical clean-up.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "hosting/static_path.hpp"
#include "property.hpp"

namespace {

using quillbox::fuzz::require;
using quillbox::platform::PathRules;

void check(std::string_view input, PathRules rules) {
  std::optional<std::string> mapped = quillbox::hosting::mapStaticPath(input, rules);
  // Decoding makes a NUL only of a NUL or of "%00": no escape can take that "%" into itself,
  // since a "%" is not a hexadecimal digit.
  bool hasNul =
      input.find('\0') != std::string_view::npos || input.find("%00") != std::string_view::npos;
  require(mapped.has_value() != hasNul, "exactly the paths with a NUL byte are refused");
  if (!mapped) return;
  const std::string& path = *mapped;
  require(path.find('\0') == std::string::npos, "a mapped path holds no NUL byte");
  require(path.empty() || path.front() == '/', "a mapped path is empty or starts with '/'");
  auto separator = [rules](char c) {
    return c == '/' || (rules == PathRules::windows && c == '\\');
  };
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !separator(path[end]))
      ++end;
    std::string_view segment = std::string_view(path).substr(start, end - start);
    if (!path.empty()) {
      require(!segment.empty(), "a mapped path has no empty segment");
      require(segment != "." && segment != "..", "a mapped path has no '.' or '..' segment");
    }
    start = end + 1;
  }
  std::filesystem::path joined = std::filesystem::path("/srv/static" + path).lexically_normal();
  std::string normal = joined.generic_string();
  require(normal == "/srv/static" || normal == "/srv/static/" || normal.starts_with("/srv/static/"),
          "the mapped path stays below the root");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input, PathRules::posix);
  check(input, PathRules::windows);
  return 0;
}
