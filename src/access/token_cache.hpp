#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "access/claim_checks.hpp"

namespace quillbox::access {

// Tokens that passed the checks that do not depend on the time, by their exact bytes, so that a
// front end's repeated calls cost a lookup. An entry lasts until its token's expiry (with the
// leeway); the number of entries has a hard cap, and tokens over kMaxCachedTokenLength are never
// kept, so the memory stays bounded. Safe to use from many threads; split into shards with a
// lock each so that threads seldom wait for one another.
class TokenCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 4096;
  static constexpr std::size_t kMaxCachedTokenLength = 4096;

  explicit TokenCache(std::size_t capacity = kDefaultCapacity);
  TokenCache(const TokenCache&) = delete;
  TokenCache& operator=(const TokenCache&) = delete;

  std::optional<TokenClaims> find(std::string_view token, double now) const;
  // At the cap an expired entry of the shard goes first, else any one of them.
  void remember(std::string_view token, const TokenClaims& claims, double now);
  std::size_t size() const;

 private:
  static constexpr std::size_t kShards = 16;

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>()(text);
    }
  };
  struct Shard {
    mutable std::mutex lock;
    std::unordered_map<std::string, TokenClaims, TextHash, std::equal_to<>> entries;
  };

  Shard& shardOf(std::string_view token) const;

  std::size_t perShard_;
  mutable std::array<Shard, kShards> shards_;
};

}  // namespace quillbox::access
