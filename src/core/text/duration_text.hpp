#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace quillbox::core {

// A duration as the request log shows it, held without an allocation. The longest text, of
// the most negative count, is "-2562047h47m16.854775808s".
struct DurationText {
  char bytes[32];
  std::size_t size = 0;
  std::string_view view() const { return std::string_view(bytes, size); }
};

// "0s", "850ns", "41.2µs", "1.204517ms", "2m3.5s", "1h0m0.25s": each unit keeps only the
// decimals it needs.
DurationText formatDuration(std::chrono::nanoseconds duration);
void appendDurationText(std::string& out, std::chrono::nanoseconds duration);
std::string durationText(std::chrono::nanoseconds duration);

}  // namespace quillbox::core
