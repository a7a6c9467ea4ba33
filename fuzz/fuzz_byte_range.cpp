// The Range header parsers. The first eight bytes give the file size (kept small half of the
// time, so that ranges meet the end), the rest is the header value. Properties: a range is inside
// the file, its first position not after its last; a range written back as "bytes=first-last"
// reads as itself; and whatever the entry page's parser accepts, the download's reads alike.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "hosting/byte_range.hpp"
#include "property.hpp"

using quillbox::fuzz::require;
using quillbox::hosting::ByteRange;
using quillbox::hosting::parseByteRange;
using quillbox::hosting::RangeAnswer;
using quillbox::hosting::RangeRequest;
using quillbox::hosting::readRangeHeader;

namespace {

void checkRangeHeader(std::string_view value, std::uint64_t fileSize) {
  RangeRequest asked = readRangeHeader(value, fileSize);
  if (asked.answer != RangeAnswer::partial) return;
  const ByteRange& range = asked.range;
  require(range.first <= range.last && range.last < fileSize,
          "a download range is inside the file");
  std::string written = "bytes=" + std::to_string(range.first) + "-" + std::to_string(range.last);
  require(readRangeHeader(written, fileSize) == asked,
          "a download range written back reads as itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t fileSize = 0;
  std::memcpy(&fileSize, data, 8);
  if (fileSize & 1) fileSize = (fileSize >> 1) % 1000;
  std::string_view value(reinterpret_cast<const char*>(data + 8), size - 8);
  checkRangeHeader(value, fileSize);
  std::optional<ByteRange> range = parseByteRange(value, fileSize);
  if (!range) return 0;
  require(readRangeHeader(value, fileSize) == RangeRequest{RangeAnswer::partial, *range},
          "both parsers read an accepted range alike");
  require(fileSize > 0, "an empty file has no range");
  require(range->first <= range->last, "a range's first position is not after its last");
  require(range->last < fileSize, "a range ends inside the file");
  require(range->length() >= 1 && range->length() <= fileSize, "a range's length fits the file");
  std::string written = "bytes=" + std::to_string(range->first) + "-" + std::to_string(range->last);
  require(parseByteRange(written, fileSize) == range, "a range written back reads as itself");
  return 0;
}
