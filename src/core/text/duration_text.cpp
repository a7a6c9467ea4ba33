#include "core/text/duration_text.hpp"

#include <cstdint>

namespace quillbox::core {
namespace {

void appendUnsigned(std::string& out, std::uint64_t value) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0)
    out.push_back(digits[--n]);
}

// Writes whole.fraction where fraction has `places` digits, leaving out trailing zeros and
// the point when nothing remains after it.
void appendDecimal(std::string& out, std::uint64_t value, int places) {
  std::uint64_t scale = 1;
  for (int i = 0; i < places; ++i)
    scale *= 10;
  appendUnsigned(out, value / scale);
  std::uint64_t fraction = value % scale;
  if (fraction == 0) return;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --places;
  }
  out.push_back('.');
  char digits[9];
  for (int i = places - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  out.append(digits, static_cast<std::size_t>(places));
}

}  // namespace

void appendDurationText(std::string& out, std::chrono::nanoseconds duration) {
  std::int64_t count = duration.count();
  if (count == 0) {
    out.append("0s");
    return;
  }
  // Unsigned magnitude, so that the most negative count has one too.
  std::uint64_t ns = static_cast<std::uint64_t>(count);
  if (count < 0) {
    out.push_back('-');
    ns = ~ns + 1;
  }
  constexpr std::uint64_t kMicro = 1000;
  constexpr std::uint64_t kMilli = 1000 * kMicro;
  constexpr std::uint64_t kSecond = 1000 * kMilli;
  if (ns < kMicro) {
    appendUnsigned(out, ns);
    out.append("ns");
  } else if (ns < kMilli) {
    appendDecimal(out, ns, 3);
    out.append("\xC2\xB5s");  // the micro sign in UTF-8
  } else if (ns < kSecond) {
    appendDecimal(out, ns, 6);
    out.append("ms");
  } else {
    std::uint64_t wholeSeconds = ns / kSecond;
    std::uint64_t hours = wholeSeconds / 3600;
    std::uint64_t minutes = wholeSeconds / 60 % 60;
    if (hours > 0) {
      appendUnsigned(out, hours);
      out.push_back('h');
    }
    if (hours > 0 || minutes > 0) {
      appendUnsigned(out, minutes);
      out.push_back('m');
    }
    appendDecimal(out, ns % (60 * kSecond), 9);
    out.push_back('s');
  }
}

std::string durationText(std::chrono::nanoseconds duration) {
  std::string text;
  appendDurationText(text, duration);
  return text;
}

}  // namespace quillbox::core
