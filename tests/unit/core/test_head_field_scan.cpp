#include "core/http/head_field_scan.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillbox::core {
namespace {

struct ScanCase {
  const char* name;
  std::string head;
  bool ended;
  std::string origin;
  std::string host;
  std::string rest = "";  // what follows the head, which the scan must leave
};

// Each head is fed whole and split at every byte, so that no field is missed at a piece's edge.
TEST(HeadFieldScan, FindsOriginAndHostInAnyPieces) {
  const std::string longValue(300, 'v');
  const ScanCase cases[] = {
      {"Plain", "GET / HTTP/1.1\r\nHost: files.example\r\nOrigin: https://a.example\r\n\r\n", true,
       "https://a.example", "files.example"},
      {"AnyCaseTrimmed", "GET / HTTP/1.1\r\nORIGIN:   null  \r\nhOsT:\tx:1\r\n\r\n", true, "null",
       "x:1"},
      {"FirstOfEach", "GET / HTTP/1.1\r\nOrigin: a\r\nOrigin: b\r\nHost: h1\r\nHost: h2\r\n\r\n",
       true, "a", "h1"},
      {"LookalikeNames", "GET / HTTP/1.1\r\nX-Origin: a\r\nOriginal: b\r\nHosts: c\r\n\r\n", true,
       "", ""},
      {"BareLineFeeds", "GET / HTTP/1.1\nOrigin: a\n\nOrigin: after", true, "a", "",
       "Origin: after"},
      {"ColonInTheTarget", "GET /a:origin HTTP/1.1\r\nHost: h\r\n\r\n", true, "", "h"},
      {"NotEndedYet", "GET / HTTP/1.1\r\nAuthorization: Bearer xyz\r\nOrigin: o", false, "o", ""},
      {"LongValueKeptInPart", "GET / HTTP/1.1\r\nOrigin: " + longValue + "\r\n\r\n", true,
       std::string(256, 'v'), ""},
  };
  for (const ScanCase& c : cases) {
    for (std::size_t split = 0; split <= c.head.size(); ++split) {
      HeadFieldScan scan;
      std::size_t taken = scan.feed(std::string_view(c.head).substr(0, split));
      taken += scan.feed(std::string_view(c.head).substr(taken));
      EXPECT_EQ(scan.ended(), c.ended) << c.name << " split at " << split;
      EXPECT_EQ(scan.origin(), c.origin) << c.name << " split at " << split;
      EXPECT_EQ(scan.host(), c.host) << c.name << " split at " << split;
      if (c.ended) {
        EXPECT_EQ(c.head.substr(taken), c.rest) << c.name << " split at " << split;
      }
    }
  }
}

}  // namespace
}  // namespace quillbox::core
