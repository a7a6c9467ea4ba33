#include "hosting/open_file_cache.hpp"

#include <map>
#include <mutex>

namespace quillbox::hosting {

struct OpenFileCache::State {
  explicit State(CacheTimings t) : timings(t) {}

  const CacheTimings timings;
  mutable std::mutex mutex;
  std::map<std::string, std::shared_ptr<const CachedFile>, std::less<>> entries;
  std::size_t misses = 0;

  void sweep() {
    auto cutoff = std::chrono::steady_clock::now() - timings.reuse;
    // Release the dropped entries after unlocking: closing files needs no lock.
    std::map<std::string, std::shared_ptr<const CachedFile>, std::less<>> dropped;
    std::lock_guard lock(mutex);
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->second->openedAt < cutoff) {
        if (it->second->isMiss()) --misses;
        auto next = std::next(it);
        dropped.insert(entries.extract(it));
        it = next;
      } else {
        ++it;
      }
    }
  }
};

OpenFileCache::OpenFileCache(core::PeriodicTasks& tasks, CacheTimings timings)
    : state_(std::make_shared<State>(timings)) {
  tasks.every(timings.sweepEvery, [weak = std::weak_ptr<State>(state_)] {
    if (auto state = weak.lock()) state->sweep();
  });
}

std::shared_ptr<const CachedFile> OpenFileCache::find(std::string_view key) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->entries.find(key);
  return found == state_->entries.end() ? nullptr : found->second;
}

std::shared_ptr<const CachedFile> OpenFileCache::insert(
    std::string key, std::shared_ptr<const CachedFile> entry) const {
  std::lock_guard lock(state_->mutex);
  auto [it, inserted] = state_->entries.try_emplace(std::move(key), entry);
  if (!inserted && it->second->isMiss()) {
    // The file appeared since the miss was remembered.
    --state_->misses;
    it->second = entry;
  }
  return it->second;
}

void OpenFileCache::rememberMiss(std::string key) const {
  auto miss = std::make_shared<CachedFile>();
  miss->openedAt = std::chrono::steady_clock::now();
  std::lock_guard lock(state_->mutex);
  if (state_->misses >= kRememberedMissLimit) return;
  if (state_->entries.try_emplace(std::move(key), std::move(miss)).second) ++state_->misses;
}

void OpenFileCache::sweep() const {
  state_->sweep();
}

std::size_t OpenFileCache::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries.size();
}

}  // namespace quillbox::hosting
