#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "core/http/periodic_tasks.hpp"
#include "platform/open_file.hpp"

namespace quillbox::hosting {

// One opened file with what was learnt about it when it was opened, or a path found to hold
// nothing to send (a miss: no file).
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

  bool isMiss() const { return !file; }
};

inline constexpr std::uint64_t kInMemoryFileLimit = 16 * 1024;
// Misses remembered at once. Hits are bounded by the files there are; any path can miss.
inline constexpr std::size_t kRememberedMissLimit = 4096;

struct CacheTimings {
  std::chrono::milliseconds reuse{10'000};      // how long an opened file answers its path
  std::chrono::milliseconds sweepEvery{5'000};  // how often expired entries are dropped
};

// Opened files by path, shared across requests; also the paths that held nothing to send, so that
// a path asked for often (a route that the static files come before) is not looked up each time.
// The lock is held only to look up, insert or sweep; opening and sending happen outside it.
class OpenFileCache {
 public:
  // Registers the sweep with tasks; the sweep stops having effect once the cache is gone.
  explicit OpenFileCache(core::PeriodicTasks& tasks, CacheTimings timings = {});

  // The entry for key (an opened file or a miss), or nullptr.
  std::shared_ptr<const CachedFile> find(std::string_view key) const;
  // Stores entry under key unless another request stored a file first (a remembered miss is
  // replaced); returns the entry to use
  // (the caller's own is then dropped, closing its file unless it is held elsewhere).
  std::shared_ptr<const CachedFile> insert(std::string key,
                                           std::shared_ptr<const CachedFile> entry) const;
  // Remembers that key holds nothing to send, for the reuse period like an opened file, while
  // fewer than kRememberedMissLimit misses are remembered.
  void rememberMiss(std::string key) const;
  // Drops the entries opened longer than the reuse period ago. A reply still sending one keeps
  // its file open until it is done.
  void sweep() const;
  std::size_t size() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quillbox::hosting
