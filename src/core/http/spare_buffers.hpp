#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace quillbox::core {

// Large request-body buffers kept between requests. Returning a megabyte buffer to the system
// after every upload and faulting a fresh one in for the next costs more than receiving the
// body itself; keeping every buffer forever would hold the memory of the busiest moment. So
// spares are kept up to a byte limit and freed once a whole period passes without a taker.
class SpareBuffers {
 public:
  explicit SpareBuffers(std::size_t byteLimit) : limit_(byteLimit) {}

  // A buffer of exactly `size` bytes; its contents are unspecified.
  std::string take(std::size_t size);
  // Keeps the buffer for a later take while the spares stay within the limit.
  void give(std::string buffer);
  // Frees every spare if none was taken since the previous call (run by a periodic timer).
  void releaseUnused();
  // The capacity held by spares, in bytes.
  std::size_t spareBytes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> spares_;
  std::size_t bytes_ = 0;
  const std::size_t limit_;
  bool taken_ = false;
};

}  // namespace quillbox::core
