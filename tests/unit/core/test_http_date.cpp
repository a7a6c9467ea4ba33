#include "core/text/http_date.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace quillbox::core {
namespace {

struct DateCase {
  std::string text;
  std::optional<std::time_t> seconds;
};

TEST(ParseHttpDate, Table) {
  const std::vector<DateCase> cases = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
      {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
      {"Thu, 29 Feb 2024 00:00:00 GMT", 1709164800},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      {"Sat, 01 Jan 0000 00:00:00 GMT", -62167219200},
      // A leap second is a valid time of day.
      {"Sat, 31 Dec 2016 23:59:60 GMT", 1483228800},
      // The day name must be one of the seven but is not checked against the date.
      {"Mon, 06 Nov 1994 08:49:37 GMT", 784111777},
      // Only the IMF-fixdate form parses.
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun Nov  6 08:49:37 1994", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 +0000", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
      {" Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT\r", std::nullopt},
      {"Sun,  06 Nov 1994 08:49:37 GM", std::nullopt},
      {"Sun, 06 Nov 1994 08-49-37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 gmt", std::nullopt},
      {"sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Abc, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
      {"Sun, +6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 19x4 08:49:37 GMT", std::nullopt},
      // Fields out of range.
      {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 29 Feb 1900 08:49:37 GMT", std::nullopt},
      {"Sun, 30 Feb 2000 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:61 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const DateCase& c : cases) {
    EXPECT_EQ(parseHttpDate(c.text), c.seconds) << c.text;
  }
}

TEST(ParseHttpDate, ReadsWhatFormatHttpDateWrites) {
  for (std::time_t seconds : {std::time_t{0}, std::time_t{784111777}, std::time_t{951782400},
                              std::time_t{1700000000}, std::time_t{4102444799}}) {
    EXPECT_EQ(parseHttpDate(formatHttpDate(seconds)), seconds) << seconds;
  }
}

}  // namespace
}  // namespace quillbox::core
