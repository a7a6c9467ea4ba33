#include "core/http_date.hpp"

#include "platform/clock.hpp"

namespace quillbox::core {
namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void putTwoDigits(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

std::string formatHttpDate(std::time_t seconds) {
  std::tm t = platform::utcTime(seconds);
  std::string text = "Sun, 00 Jan 0000 00:00:00 GMT";
  text.replace(0, 3, kDays[t.tm_wday]);
  putTwoDigits(&text[5], t.tm_mday);
  text.replace(8, 3, kMonths[t.tm_mon]);
  int year = t.tm_year + 1900;
  putTwoDigits(&text[12], year / 100 % 100);
  putTwoDigits(&text[14], year % 100);
  putTwoDigits(&text[17], t.tm_hour);
  putTwoDigits(&text[20], t.tm_min);
  putTwoDigits(&text[23], t.tm_sec);
  return text;
}

}  // namespace quillbox::core
