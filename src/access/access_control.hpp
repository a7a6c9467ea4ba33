#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

#include "access/claim_checks.hpp"
#include "access/key_set.hpp"
#include "access/token_cache.hpp"
#include "access/token_failure.hpp"

namespace quillbox::access {

// The state of token checking: the rules, the current key set and the tokens it accepted. A new
// key set replaces the old one whole, with an empty cache of its own, so a token whose key left
// the set is never accepted again; requests in flight finish with the set they started with.
class AccessControl {
 public:
  AccessControl(ClaimRules rules, KeySet keys);

  // Checks token at now (seconds since 1970): from the cache, or verified and then remembered;
  // the time claims either way. On success claims.user holds the user claim as the store
  // sanitises folder names (empty when nothing of it is left).
  TokenFailure check(std::string_view token, double now, TokenClaims& claims) const;

  void replaceKeys(KeySet keys);
  std::size_t keyCount() const;

 private:
  struct Generation {
    explicit Generation(KeySet k) : keys(std::move(k)) {}
    KeySet keys;
    mutable TokenCache cache;  // filled as tokens pass
  };

  std::shared_ptr<const Generation> current() const;

  ClaimRules rules_;
  mutable std::mutex lock_;  // guards only the pointer
  std::shared_ptr<const Generation> generation_;
};

}  // namespace quillbox::access
