/*
 * Turns a nanosecond count into short text such as "1.204517ms". formatDuration picks the unit
 * from the magnitude and drives a DurationWriter, which appends digits and letters to the buffer
 * inside the DurationText being returned. The two string functions copy that finished view, so the
 * forms cannot differ. The arithmetic is on integers throughout, so no digit is rounded.
 */
#include "core/text/duration_text.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace quillbox::core {
namespace {

// Fills a DurationText; its buffer holds the longest duration, so no piece is checked.
class DurationWriter {
 public:
  explicit DurationWriter(DurationText& text) : text_(text) {}
  void put(std::string_view piece) {
    std::memcpy(text_.bytes + text_.size, piece.data(), piece.size());
    text_.size += piece.size();
  }
  void put(char c) { text_.bytes[text_.size++] = c; }
  void putUnsigned(std::uint64_t value) {
    char* at = text_.bytes + text_.size;
    // to_chars returns the position after the last digit and writes no terminator, so the new size
    // is that position's distance from the buffer's start.
    text_.size =
        static_cast<std::size_t>(std::to_chars(at, std::end(text_.bytes), value).ptr - text_.bytes);
  }
  // Writes whole.fraction where fraction has `places` digits, leaving out trailing zeros and
  // the point when nothing remains after it.
  void putDecimal(std::uint64_t value, int places) {
    std::uint64_t scale = 1;
    for (int i = 0; i < places; ++i)
      scale *= 10;
    putUnsigned(value / scale);
    std::uint64_t fraction = value % scale;
    if (fraction == 0) return;
    // Ends because fraction is not zero here. For 41200 with 3 places, 200 becomes 2 and places
    // becomes 1, giving "41.2".
    while (fraction % 10 == 0) {
      fraction /= 10;
      --places;
    }
    put('.');
    char* digits = text_.bytes + text_.size;
    // Filling from the right keeps leading zeros: 1050000 with 6 places leaves fraction 5 and
    // places 2, written as "05" for "1.05".
    for (int i = places - 1; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    text_.size += static_cast<std::size_t>(places);
  }

 private:
  DurationText& text_;
};

}  // namespace

DurationText formatDuration(std::chrono::nanoseconds duration) {
  DurationText text;
  DurationWriter out(text);
  std::int64_t count = duration.count();
  if (count == 0) {
    out.put("0s");
    return text;
  }
  // Unsigned magnitude, so that the most negative count has one too.
  std::uint64_t ns = static_cast<std::uint64_t>(count);
  if (count < 0) {
    out.put('-');
    // Two's complement negation in unsigned arithmetic; the most negative count becomes 2^63,
    // which a signed 64-bit integer cannot hold.
    ns = ~ns + 1;
  }
  constexpr std::uint64_t kMicro = 1000;
  constexpr std::uint64_t kMilli = 1000 * kMicro;
  constexpr std::uint64_t kSecond = 1000 * kMilli;
  if (ns < kMicro) {
    out.putUnsigned(ns);
    out.put("ns");
  } else if (ns < kMilli) {
    out.putDecimal(ns, 3);
    out.put("\xC2\xB5s");  // the micro sign in UTF-8
  } else if (ns < kSecond) {
    out.putDecimal(ns, 6);
    out.put("ms");
  } else {
    std::uint64_t wholeSeconds = ns / kSecond;
    std::uint64_t hours = wholeSeconds / 3600;
    std::uint64_t minutes = wholeSeconds / 60 % 60;
    if (hours > 0) {
      out.putUnsigned(hours);
      out.put('h');
    }
    // Zero minutes are still written after hours, as in "1h0m0.25s".
    if (hours > 0 || minutes > 0) {
      out.putUnsigned(minutes);
      out.put('m');
    }
    // The remainder stays in nanoseconds to keep its fraction: 123500000000 leaves 3500000000
    // after two minutes, written as "3.5".
    out.putDecimal(ns % (60 * kSecond), 9);
    out.put('s');
  }
  return text;
}

void appendDurationText(std::string& out, std::chrono::nanoseconds duration) {
  out.append(formatDuration(duration).view());
}

std::string durationText(std::chrono::nanoseconds duration) {
  return std::string(formatDuration(duration).view());
}

}  // namespace quillbox::core
