/*
 * Converts between a time in seconds and the fixed-width GMT date used in HTTP headers. Both
 * directions rely on the same character offsets and name tables. Formatting overwrites the fields
 * of a template, while parsing checks length and punctuation first, then the ranges, and only then
 * does the calendar arithmetic.
 */
#include "core/text/http_date.hpp"

#include <array>
#include <cstdint>

#include "platform/clock.hpp"

namespace quillbox::core {
namespace {

// Indexed by tm_wday, which counts from Sunday as 0, so the order matters.
constexpr std::array<std::string_view, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Expects a value from 0 to 99; anything else would give characters that are not digits.
void putTwoDigits(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

// Reads count decimal digits at from; -1 when any of them is not a digit.
int digitsAt(std::string_view text, std::size_t from, std::size_t count) {
  int value = 0;
  // There is no bounds check here: parseHttpDate compares the text's length before it calls this.
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool isLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t daysSinceEpoch(int year, int month, int day) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  std::int64_t y = month <= 2 ? year - 1 : year;
  // Division truncates towards zero, so negative years are shifted to round down: y = -1 gives era
  // -1 and yearOfEra 399.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yearOfEra = y - era * 400;
  // March counts as month 0, and 153 is the number of days in five months from March. For 6
  // November: (153 * 8 + 2) / 5 = 245, plus 5 is day 250.
  std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // A 400-year era has 146097 days; 719468 is the number of days from 0000-03-01 to 1970-01-01.
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace

std::string formatHttpDate(std::time_t seconds) {
  std::tm t = platform::utcTime(seconds);
  std::string text = "Sun, 00 Jan 0000 00:00:00 GMT";
  text.replace(0, 3, kDayNames[static_cast<std::size_t>(t.tm_wday)]);
  putTwoDigits(&text[5], t.tm_mday);
  text.replace(8, 3, kMonthNames[static_cast<std::size_t>(t.tm_mon)]);
  int year = t.tm_year + 1900;
  putTwoDigits(&text[12], year / 100 % 100);
  putTwoDigits(&text[14], year % 100);
  putTwoDigits(&text[17], t.tm_hour);
  putTwoDigits(&text[20], t.tm_min);
  putTwoDigits(&text[23], t.tm_sec);
  return text;
}

std::optional<std::time_t> parseHttpDate(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": fixed positions, names case-sensitive.
  if (text.size() != kHttpDateLength) return std::nullopt;
  bool knownDay = false;
  for (std::string_view name : kDayNames) {
    // The weekday has to be one of the known names but plays no part in the result.
    knownDay = knownDay || text.substr(0, 3) == name;
  }
  if (!knownDay || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  int month = 0;
  for (std::size_t i = 0; i < kMonthNames.size(); ++i) {
    if (text.substr(8, 3) == kMonthNames[i]) month = static_cast<int>(i) + 1;
  }
  int day = digitsAt(text, 5, 2);
  int year = digitsAt(text, 12, 4);
  int hour = digitsAt(text, 17, 2);
  int minute = digitsAt(text, 20, 2);
  int second = digitsAt(text, 23, 2);
  // Second 60 admits a leap second, which comes out as the first second of the next minute.
  if (month == 0 || day < 1 || year < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60) {
    return std::nullopt;
  }
  // Must follow the check above, since daysInMonth uses month - 1 as an index.
  if (day > daysInMonth(year, month)) return std::nullopt;
  std::int64_t seconds =
      daysSinceEpoch(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return static_cast<std::time_t>(seconds);
}

}  // namespace quillbox::core
