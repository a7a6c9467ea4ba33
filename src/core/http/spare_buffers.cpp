#include "core/http/spare_buffers.hpp"

#include <utility>

namespace quillbox::core {

std::string SpareBuffers::take(std::size_t size) {
  std::string buffer;
  {
    std::lock_guard lock(mutex_);
    taken_ = true;
    // The smallest spare that holds `size`, so large spares stay for large bodies.
    std::size_t best = spares_.size();
    for (std::size_t i = 0; i < spares_.size(); ++i) {
      std::size_t capacity = spares_[i].capacity();
      if (capacity >= size && (best == spares_.size() || capacity < spares_[best].capacity()))
        best = i;
    }
    if (best != spares_.size()) {
      std::swap(spares_[best], spares_.back());
      buffer = std::move(spares_.back());
      spares_.pop_back();
      bytes_ -= buffer.capacity();
    }
  }
  // A spare keeps its old size, so this fills only what it grows by.
  buffer.resize(size);
  return buffer;
}

void SpareBuffers::give(std::string buffer) {
  std::lock_guard lock(mutex_);
  std::size_t capacity = buffer.capacity();
  if (bytes_ + capacity > limit_) return;  // over the limit: the buffer is freed
  bytes_ += capacity;
  spares_.push_back(std::move(buffer));
}

void SpareBuffers::releaseUnused() {
  std::vector<std::string> unused;
  {
    std::lock_guard lock(mutex_);
    if (!taken_) {
      unused.swap(spares_);
      bytes_ = 0;
    }
    taken_ = false;
  }
}

std::size_t SpareBuffers::spareBytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace quillbox::core
