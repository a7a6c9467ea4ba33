#include "hosting/byte_range.hpp"

#include <limits>

#include "core/http/headers.hpp"
#include "core/text/ascii_text.hpp"

namespace quillbox::hosting {
namespace {

// Plain decimal digits only; nullopt for an empty text, any other byte, or overflow.
std::optional<std::uint64_t> parsePosition(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Plain decimal digits, saturating at the largest value instead of failing.
std::optional<std::uint64_t> parseSaturating(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return parsePosition(text).value_or(std::numeric_limits<std::uint64_t>::max());
}

using Parse = std::optional<std::uint64_t> (*)(std::string_view);

// One range, "first-last", "first-" or "-count", with the unit taken off, against a file of size
// bytes: wholeFile when it is not one range of numbers as parse reads them, unsatisfiable when it
// selects no byte of the file.
RangeRequest selectRange(std::string_view range, std::uint64_t size, Parse parse) {
  constexpr RangeRequest kMalformed{};
  constexpr RangeRequest kUnsatisfiable{RangeAnswer::unsatisfiable, {}};
  std::size_t dash = range.find('-');
  // A comma means several ranges, which are not offered.
  if (dash == std::string_view::npos || range.find(',') != std::string_view::npos) {
    return kMalformed;
  }
  std::string_view firstText = range.substr(0, dash);
  std::string_view lastText = range.substr(dash + 1);

  if (firstText.empty()) {
    std::optional<std::uint64_t> count = parse(lastText);
    if (!count) return kMalformed;
    if (*count == 0 || size == 0) return kUnsatisfiable;
    std::uint64_t taken = *count < size ? *count : size;
    return {RangeAnswer::partial, {size - taken, size - 1}};
  }
  std::optional<std::uint64_t> first = parse(firstText);
  std::optional<std::uint64_t> last = lastText.empty() ? std::nullopt : parse(lastText);
  if (!first || (!lastText.empty() && (!last || *last < *first))) return kMalformed;
  if (*first >= size) return kUnsatisfiable;
  std::uint64_t end = last && *last < size ? *last : size - 1;
  return {RangeAnswer::partial, {*first, end}};
}

}  // namespace

std::optional<ByteRange> parseByteRange(std::string_view value, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit)) return std::nullopt;
  RangeRequest selected = selectRange(value.substr(kUnit.size()), size, parsePosition);
  if (selected.answer != RangeAnswer::partial) return std::nullopt;
  return selected.range;
}

RangeRequest readRangeHeader(std::string_view value, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes";
  std::size_t equals = value.find('=');
  if (equals == std::string_view::npos || !core::equalsIgnoreCase(value.substr(0, equals), kUnit)) {
    return {};
  }
  return selectRange(core::trimmedBy(value.substr(equals + 1), core::isSpaceOrTab), size,
                     parseSaturating);
}

}  // namespace quillbox::hosting
