#include "access/access_settings.hpp"

namespace quillbox::access {

std::optional<AccessSettings> accessSettingsOf(
    const std::function<const char*(const char*)>& lookup) {
  auto value = [&](const char* name) -> std::optional<std::string> {
    const char* text = lookup(name);
    if (text == nullptr || *text == '\0') return std::nullopt;
    return std::string(text);
  };
  std::optional<std::string> keyFile = value("QUILLBOX_AUTH_KEYS");
  if (!keyFile) return std::nullopt;
  AccessSettings settings;
  settings.keyFile = std::move(*keyFile);
  settings.rules.issuer = value("QUILLBOX_AUTH_ISSUER");
  settings.rules.audience = value("QUILLBOX_AUTH_AUDIENCE");
  if (std::optional<std::string> claim = value("QUILLBOX_AUTH_USER_CLAIM"))
    settings.rules.userClaim = std::move(*claim);
  return settings;
}

}  // namespace quillbox::access
