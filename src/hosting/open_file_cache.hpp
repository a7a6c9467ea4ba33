#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "core/http/periodic_tasks.hpp"
#include "platform/open_file.hpp"

namespace quillbox::hosting {

// One opened file with what was learnt about it when it was opened.
struct CachedFile {
  // Shared with every reply that is sending the file; it closes when the last holder lets go.
  std::shared_ptr<const platform::OpenFile> file;
  // The bytes as read at opening, for files up to kInMemoryFileLimit: they go out with the
  // reply's head in one write instead of a separate file send.
  std::shared_ptr<const std::string> contents;
  std::uint64_t size = 0;
  std::string mediaType;
  std::time_t modified = 0;  // whole seconds
  std::string lastModified;  // modified as an HTTP date
  std::chrono::steady_clock::time_point openedAt;
};

inline constexpr std::uint64_t kInMemoryFileLimit = 16 * 1024;

struct CacheTimings {
  std::chrono::milliseconds reuse{10'000};      // how long an opened file answers its path
  std::chrono::milliseconds sweepEvery{5'000};  // how often expired entries are dropped
};

// Opened files by path, shared across requests. The lock is held only to look up, insert or
// sweep; opening and sending happen outside it.
class OpenFileCache {
 public:
  // Registers the sweep with tasks; the sweep stops having effect once the cache is gone.
  explicit OpenFileCache(core::PeriodicTasks& tasks, CacheTimings timings = {});

  // The entry for key, or nullptr.
  std::shared_ptr<const CachedFile> find(std::string_view key) const;
  // Stores entry under key unless another request stored one first; returns the entry to use
  // (the caller's own is then dropped, closing its file unless it is held elsewhere).
  std::shared_ptr<const CachedFile> insert(std::string key,
                                           std::shared_ptr<const CachedFile> entry) const;
  // Drops the entries opened longer than the reuse period ago. A reply still sending one keeps
  // its file open until it is done.
  void sweep() const;
  std::size_t size() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quillbox::hosting
