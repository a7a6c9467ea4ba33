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

// What a Range header asks of a file by the general rules of range requests, which stored
// downloads follow: a header that does not parse, or asks for several ranges, is ignored (the
// whole file goes out); one that parses but selects no byte of the file is unsatisfiable.
enum class RangeAnswer { wholeFile, partial, unsatisfiable };

struct RangeRequest {
  RangeAnswer answer = RangeAnswer::wholeFile;
  ByteRange range;  // set for partial

  bool operator==(const RangeRequest&) const = default;
};

// Reads a Range header value against a file of size bytes: the unit "bytes" in any letter case,
// "=", then one range "first-last", "first-" or "-count" with blanks allowed around it. A last
// position before the first makes the header malformed; one past the end is clipped; numbers
// too large to hold count as larger than any file.
RangeRequest readRangeHeader(std::string_view value, std::uint64_t size);

}  // namespace quillbox::hosting
