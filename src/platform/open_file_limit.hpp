#pragma once

#include <cstdint>

namespace quillbox::platform {

// Finds the highest descriptor limit in [current, ceiling] that the system accepts, where
// trySet(value) sets the limit and tells whether the system took it. The search is needed where
// the hard limit says "unlimited" but the kernel caps each process lower (macOS's
// kern.maxfilesperproc): the first value tried is the ceiling itself, so where the ceiling is
// accepted (Linux below the hard limit) it costs one call. A value that is refused leaves the
// limit as it was, so the last accepted value, which the result names, stays in force.
template <typename TrySet>
std::uint64_t highestAcceptedLimit(std::uint64_t current, std::uint64_t ceiling, TrySet&& trySet) {
  if (ceiling <= current) return current;
  if (trySet(ceiling)) return ceiling;
  std::uint64_t low = current, high = ceiling - 1;
  while (low < high) {
    std::uint64_t middle = low + (high - low + 1) / 2;
    if (trySet(middle))
      low = middle;
    else
      high = middle - 1;
  }
  return low;
}

}  // namespace quillbox::platform
