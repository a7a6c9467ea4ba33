#include "access/access_control.hpp"

#include "access/token_verifier.hpp"
#include "attachments/sanitize.hpp"

namespace quillbox::access {

AccessControl::AccessControl(ClaimRules rules, KeySet keys)
    : rules_(std::move(rules)), generation_(std::make_shared<Generation>(std::move(keys))) {}

std::shared_ptr<const AccessControl::Generation> AccessControl::current() const {
  std::lock_guard guard(lock_);
  return generation_;
}

TokenFailure AccessControl::check(std::string_view token, double now, TokenClaims& claims) const {
  std::shared_ptr<const Generation> generation = current();
  if (std::optional<TokenClaims> known = generation->cache.find(token, now)) {
    claims = std::move(*known);
  } else {
    if (TokenFailure failure = verifyToken(token, generation->keys, rules_, claims);
        failure != TokenFailure::none) {
      return failure;
    }
    claims.user = attachments::safePathToken(claims.user);
    // The cache is the generation's own: entries of a replaced set go with it.
    generation->cache.remember(token, claims, now);
  }
  return checkTimes(claims, now);
}

void AccessControl::replaceKeys(KeySet keys) {
  auto next = std::make_shared<const Generation>(std::move(keys));
  std::lock_guard guard(lock_);
  generation_ = std::move(next);
}

std::size_t AccessControl::keyCount() const {
  return current()->keys.size();
}

}  // namespace quillbox::access
