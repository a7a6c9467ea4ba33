#include "platform/paths.hpp"
#include "platform/path_characters.hpp"

namespace quillbox::platform {
namespace {

// Whether path begins with the component sequence prefix: either slash matches a separator,
// letters match in any case, and the prefix must end where a component ends.
bool hasPrefixFold(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (isWindowsSeparator(prefix[i])
            ? !isWindowsSeparator(path[i])
            : asciiUpperForPaths(prefix[i]) != asciiUpperForPaths(path[i])) {
      return false;
    }
  }
  return path.size() == prefix.size() || isWindowsSeparator(path[prefix.size()]);
}

// Length of the component at the start of text, ended by a separator or the end.
std::size_t componentLength(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && !isWindowsSeparator(text[n]))
    ++n;
  return n;
}

// A UNC volume is the host and share after the prefix: it ends at the second separator from
// hostStart, or takes the whole path when the share (or even the host) is missing.
std::size_t uncVolumeLength(std::string_view path, std::size_t hostStart) {
  int separators = 0;
  for (std::size_t i = hostStart; i < path.size(); ++i) {
    if (isWindowsSeparator(path[i]) && ++separators == 2) return i;
  }
  return path.size();
}

}  // namespace

std::string_view posixBaseName(std::string_view path) {
  if (path.empty()) return ".";
  path = withoutTrailingSlashes(path);
  if (path.empty()) return "/";
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::size_t windowsVolumeNameLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && isAsciiLetter(path[0])) return 2;
  if (path.empty() || !isWindowsSeparator(path[0])) return 0;
  if (hasPrefixFold(path, R"(\\.\UNC)") || hasPrefixFold(path, R"(\\?\UNC)")) {
    return uncVolumeLength(path, 8);
  }
  if (hasPrefixFold(path, R"(\\.)") || hasPrefixFold(path, R"(\\?)") ||
      hasPrefixFold(path, R"(\??)")) {
    // The device name after the prefix belongs to the volume ("\\?\C:", "\\.\pipe").
    if (path.size() <= 4) return path.size();
    return 4 + componentLength(path.substr(4));
  }
  if (path.size() >= 2 && isWindowsSeparator(path[1])) return uncVolumeLength(path, 2);
  return 0;
}

std::string_view windowsBaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isWindowsSeparator(path.back()))
    path.remove_suffix(1);
  path.remove_prefix(windowsVolumeNameLength(path));
  std::size_t i = path.size();
  while (i > 0 && !isWindowsSeparator(path[i - 1]))
    --i;
  path.remove_prefix(i);
  if (path.empty()) return "\\";
  return path;
}

std::string_view baseName(std::string_view path, PathRules rules) {
  return rules == PathRules::windows ? windowsBaseName(path) : posixBaseName(path);
}

void appendPathLevels(std::string_view text, std::vector<std::string_view>& levels,
                      PathRules rules) {
  auto isSeparator = [rules](char c) {
    return rules == PathRules::windows ? isWindowsSeparator(c) : c == '/';
  };
  while (!text.empty()) {
    std::size_t end = 0;
    while (end < text.size() && !isSeparator(text[end]))
      ++end;
    std::string_view level = text.substr(0, end);
    text.remove_prefix(end < text.size() ? end + 1 : end);
    if (level.empty() || level == ".") continue;
    if (level == "..") {
      if (!levels.empty()) levels.pop_back();
      continue;
    }
    levels.push_back(level);
  }
}

std::string joinPath(const std::string& folder, std::string_view name, PathRules rules) {
  std::string path = folder;
  if (!path.empty()) {
    char last = path.back();
    if (rules == PathRules::windows ? !isWindowsSeparator(last) : last != '/') {
      path += pathSeparator(rules);
    }
  }
  path += name;
  return path;
}

}  // namespace quillbox::platform
