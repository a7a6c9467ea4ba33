#include "access/token_cache.hpp"

#include <algorithm>

namespace quillbox::access {

namespace {

bool outlived(const TokenClaims& claims, double now) {
  return now >= claims.expiry + kLeewaySeconds;
}

}  // namespace

TokenCache::TokenCache(std::size_t capacity)
    : perShard_(std::max<std::size_t>(1, capacity / kShards)) {}

TokenCache::Shard& TokenCache::shardOf(std::string_view token) const {
  // The high bits, as the map's buckets use the low ones.
  std::size_t hash = TextHash()(token);
  return shards_[(hash >> (sizeof(std::size_t) * 8 - 8)) % kShards];
}

std::optional<TokenClaims> TokenCache::find(std::string_view token, double now) const {
  if (token.size() > kMaxCachedTokenLength) return std::nullopt;
  Shard& shard = shardOf(token);
  std::lock_guard guard(shard.lock);
  auto found = shard.entries.find(token);
  if (found == shard.entries.end() || outlived(found->second, now)) return std::nullopt;
  return found->second;
}

void TokenCache::remember(std::string_view token, const TokenClaims& claims, double now) {
  if (token.size() > kMaxCachedTokenLength || outlived(claims, now)) return;
  Shard& shard = shardOf(token);
  std::lock_guard guard(shard.lock);
  auto& entries = shard.entries;
  if (entries.size() >= perShard_ && !entries.contains(token)) {
    std::erase_if(entries, [now](const auto& entry) { return outlived(entry.second, now); });
    if (entries.size() >= perShard_) entries.erase(entries.begin());
  }
  entries.insert_or_assign(std::string(token), claims);
}

std::size_t TokenCache::size() const {
  std::size_t total = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard guard(shard.lock);
    total += shard.entries.size();
  }
  return total;
}

}  // namespace quillbox::access
