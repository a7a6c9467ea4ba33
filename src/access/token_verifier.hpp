#pragma once

#include <string_view>

#include "access/claim_checks.hpp"
#include "access/key_set.hpp"
#include "access/token_failure.hpp"

namespace quillbox::access {

// The whole check of a token that does not depend on the time: its form, a signature by the key
// its header names (whose type must fit the header's algorithm), then its claims by the rules.
// The payload is read only once the signature verifies.
TokenFailure verifyToken(std::string_view token, const KeySet& keys, const ClaimRules& rules,
                         TokenClaims& claims);

}  // namespace quillbox::access
