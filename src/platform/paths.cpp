#include "platform/paths.hpp"

namespace quillbox::platform {
namespace {

bool isWindowsSeparator(char c) { return c == '\\' || c == '/'; }
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the next path component of text, ended by a separator or the end.
std::size_t componentLength(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && !isWindowsSeparator(text[n])) ++n;
  return n;
}

}  // namespace

std::string_view posixBaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::size_t windowsVolumeNameLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && isAsciiLetter(path[0])) return 2;
  if (path.size() < 2 || !isWindowsSeparator(path[0]) || !isWindowsSeparator(path[1])) return 0;
  // "\\.\X" and "\\?\X": a device path; the device name is part of the volume.
  if (path.size() >= 3 && (path[2] == '.' || path[2] == '?') &&
      (path.size() == 3 || isWindowsSeparator(path[3]))) {
    if (path.size() <= 4) return path.size();
    return 4 + componentLength(path.substr(4));
  }
  // "\\host\share": a UNC path needs both a host and a share.
  std::size_t host = componentLength(path.substr(2));
  if (host == 0 || 2 + host >= path.size()) return 0;
  std::size_t shareStart = 2 + host + 1;
  std::size_t share = componentLength(path.substr(shareStart));
  if (share == 0) return 0;
  return shareStart + share;
}

std::string_view windowsBaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isWindowsSeparator(path.back())) path.remove_suffix(1);
  path.remove_prefix(windowsVolumeNameLength(path));
  std::size_t i = path.size();
  while (i > 0 && !isWindowsSeparator(path[i - 1])) --i;
  path.remove_prefix(i);
  if (path.empty()) return "\\";
  return path;
}

#ifdef _WIN32
std::string_view baseName(std::string_view path) { return windowsBaseName(path); }
char pathSeparator() { return '\\'; }
#else
std::string_view baseName(std::string_view path) { return posixBaseName(path); }
char pathSeparator() { return '/'; }
#endif

}  // namespace quillbox::platform
