#include "core/http/status_text.hpp"

#include <gtest/gtest.h>

namespace quillbox::core {
namespace {

TEST(StatusText, KnowsExactlyTheListedCodes) {
  std::vector<int> known = {100, 101, 102, 103, 226, 306, 421, 422, 423,
                            424, 425, 426, 428, 429, 431, 451, 510, 511};
  for (int c = 200; c <= 208; ++c)
    known.push_back(c);
  for (int c = 300; c <= 308; ++c)
    known.push_back(c);
  for (int c = 400; c <= 418; ++c)
    known.push_back(c);
  for (int c = 500; c <= 508; ++c)
    known.push_back(c);
  std::sort(known.begin(), known.end());
  known.erase(std::unique(known.begin(), known.end()), known.end());
  ASSERT_EQ(known.size(), 63u);
  for (int code = 0; code < 1000; ++code) {
    bool listed = std::binary_search(known.begin(), known.end(), code);
    EXPECT_EQ(!statusText(code).empty(), listed) << code;
  }
}

TEST(StatusText, UsesTheTraditionalNamesWhereTheyDiffer) {
  struct Case {
    int code;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{200, "OK"},
                                         {204, "No Content"},
                                         {306, "Switch Proxy"},
                                         {408, "Request Timeout"},
                                         {413, "Request Entity Too Large"},
                                         {414, "Request URI Too Long"},
                                         {416, "Requested Range Not Satisfiable"},
                                         {418, "I'm a teapot"},
                                         {422, "Unprocessable Entity"},
                                         {431, "Request Header Fields Too Large"},
                                         {502, "Bad Gateway"},
                                         {503, "Service Unavailable"},
                                         {510, "Not Extended"}}) {
    EXPECT_EQ(statusText(c.code), c.text) << c.code;
  }
}

}  // namespace
}  // namespace quillbox::core
