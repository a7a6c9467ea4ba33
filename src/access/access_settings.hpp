#pragma once

#include <functional>
#include <optional>
#include <string>

#include "access/claim_checks.hpp"

namespace quillbox::access {

// The settings of token checking, read once at start-up.
struct AccessSettings {
  std::string keyFile;  // QUILLBOX_AUTH_KEYS
  ClaimRules rules;     // QUILLBOX_AUTH_ISSUER, QUILLBOX_AUTH_AUDIENCE, QUILLBOX_AUTH_USER_CLAIM
};

// Reads the settings through lookup (a variable's value, or null when it is not set). nullopt
// when QUILLBOX_AUTH_KEYS is unset or empty: checking is off. Empty optional values count as
// unset.
std::optional<AccessSettings> accessSettingsOf(
    const std::function<const char*(const char*)>& lookup);

}  // namespace quillbox::access
