#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillbox::hosting {

// One satisfiable range of a file, both positions inclusive.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;

  std::uint64_t length() const { return last - first + 1; }
  bool operator==(const ByteRange&) const = default;
};

// Parses a Range header value against a file of size bytes. Only "bytes=" with exactly one
// range is accepted: "first-last" (last clipped to the end), "first-" or "-count" (the final
// count bytes, the whole file when it is shorter). Anything else, and a range that starts at or
// past the end, gives nullopt: the range is not satisfiable.
std::optional<ByteRange> parseByteRange(std::string_view value, std::uint64_t size);

}  // namespace quillbox::hosting
