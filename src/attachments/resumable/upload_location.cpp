#include "attachments/resumable/upload_location.hpp"

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "attachments/resumable/tus_protocol.hpp"
#include "attachments/sanitize.hpp"
#include "core/http/headers.hpp"
#include "platform/paths.hpp"

namespace quillbox::attachments::resumable {
namespace {

constexpr std::size_t kIdLength = 32;
constexpr std::string_view kFilePrefix = " tus-";
constexpr std::string_view kStateSuffix = ".info";
constexpr std::string_view kDataSuffix = ".part";
constexpr char kHexDigits[] = "0123456789abcdef";

bool isId(std::string_view text) {
  if (text.size() != kIdLength) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool isPathToken(std::string_view text) {
  return !text.empty() && safePathToken(text) == text;
}

}  // namespace

std::string newUploadId() {
  // The id is all that stands between an upload and other clients, so it is unguessable.
  std::random_device device;
  std::string id;
  id.reserve(kIdLength);
  while (id.size() < kIdLength) {
    std::uint32_t value = device();
    for (int shift = 28; shift >= 0 && id.size() < kIdLength; shift -= 4)
      id += kHexDigits[(value >> shift) & 0xF];
  }
  return id;
}

std::string uploadUrlPath(const UploadLocation& location) {
  std::string path(kUploadsPath);
  path += '/';
  path += location.user;
  path += '/';
  path += location.session;
  if (!location.prop.empty()) {
    path += '/';
    path += location.prop;
  }
  path += '/';
  path += location.id;
  return path;
}

bool isBelowUploads(std::string_view routingPath) {
  return routingPath.size() > kUploadsPath.size() + 1 && routingPath.starts_with(kUploadsPath) &&
         routingPath[kUploadsPath.size()] == '/';
}

std::optional<UploadLocation> parseUploadUrlPath(std::string_view requestPath) {
  if (!core::startsWithIgnoreCase(requestPath, kUploadsPath)) return std::nullopt;
  std::string_view rest = requestPath.substr(kUploadsPath.size());
  while (rest.size() > 1 && rest.back() == '/')
    rest.remove_suffix(1);
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  rest.remove_prefix(1);

  std::vector<std::string_view> levels;
  while (true) {
    std::size_t slash = rest.find('/');
    levels.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  const std::size_t maxLevels = platform::kHasPropLevel ? 4 : 3;
  if (levels.size() < 3 || levels.size() > maxLevels) return std::nullopt;
  for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
    if (!isPathToken(levels[i])) return std::nullopt;
  }
  if (!isId(levels.back())) return std::nullopt;

  UploadLocation location;
  location.user = levels[0];
  location.session = levels[1];
  if (levels.size() == 4) location.prop = levels[2];
  location.id = levels.back();
  return location;
}

std::string stateFileName(std::string_view id) {
  std::string name(kFilePrefix);
  name += id;
  name += kStateSuffix;
  return name;
}

std::string dataFileName(std::string_view id) {
  std::string name(kFilePrefix);
  name += id;
  name += kDataSuffix;
  return name;
}

std::optional<std::string> uploadIdOfFileName(std::string_view name, bool& isState) {
  if (!name.starts_with(kFilePrefix)) return std::nullopt;
  name.remove_prefix(kFilePrefix.size());
  if (name.ends_with(kStateSuffix)) {
    isState = true;
  } else if (name.ends_with(kDataSuffix)) {
    isState = false;
  } else {
    return std::nullopt;
  }
  name.remove_suffix(kStateSuffix.size());
  if (!isId(name)) return std::nullopt;
  return std::string(name);
}

std::string percentEncode(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      text += c;
    } else {
      text += '%';
      text += "0123456789ABCDEF"[byte >> 4];
      text += "0123456789ABCDEF"[byte & 0xF];
    }
  }
  return text;
}

}  // namespace quillbox::attachments::resumable
