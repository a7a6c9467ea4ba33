#include "core/http/headers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quillbox::core {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

Fields fieldsOf(const ResponseHeaders& headers) {
  Fields fields;
  for (const ResponseHeaders::Entry& entry : headers)
    fields.emplace_back(std::string(entry.name), entry.value);
  return fields;
}

TEST(ResponseHeaders, SetReplacesEveryFieldOfTheNameAtTheFirstOnesPlace) {
  ResponseHeaders headers;
  headers.add("Vary", "Origin");
  headers.add("Content-Type", "text/plain");
  headers.add("vary", "Accept");
  headers.add("Cache-Control", "no-cache");
  headers.add("VARY", "Range");
  headers.set("Vary", "Accept-Encoding");
  EXPECT_EQ(fieldsOf(headers), (Fields{{"Vary", "Accept-Encoding"},
                                       {"Content-Type", "text/plain"},
                                       {"Cache-Control", "no-cache"}}));
  headers.set("Location", "/files/1");
  EXPECT_EQ(fieldsOf(headers).back(),
            (std::pair<std::string, std::string>{"Location", "/files/1"}));
  ASSERT_NE(headers.get("content-type"), nullptr);
  EXPECT_EQ(*headers.get("content-type"), "text/plain");
  EXPECT_EQ(headers.get("Content-Length"), nullptr);
}

TEST(ResponseHeaders, RemoveKeepsTheOthersInOrder) {
  ResponseHeaders headers;
  headers.add("A", "1");
  headers.add("B", "2");
  headers.add("a", "3");
  headers.add("C", "4");
  headers.remove("A");
  EXPECT_EQ(fieldsOf(headers), (Fields{{"B", "2"}, {"C", "4"}}));
  headers.add("D", "5");
  EXPECT_EQ(fieldsOf(headers), (Fields{{"B", "2"}, {"C", "4"}, {"D", "5"}}));
}

// A cleared set is reused for the next response on the connection: nothing of the last
// response's fields may show through, whatever the lengths of the old and new values.
TEST(ResponseHeaders, AClearedSetShowsOnlyTheNextResponsesFields) {
  ResponseHeaders headers;
  const std::string longValue(1000, 'x');
  headers.add("Last-Modified", "Sat, 26 Dec 2026 03:00:00 GMT");
  headers.add("Content-Type", "application/javascript");
  headers.add("X-Long", longValue);
  headers.add("Cache-Control", "no-cache");
  headers.clear();
  EXPECT_TRUE(headers.empty());
  EXPECT_EQ(headers.get("Content-Type"), nullptr);
  EXPECT_TRUE(fieldsOf(headers).empty());

  headers.set("Content-Type", "text/css");
  headers.add("X-Long", "short");
  headers.set("Vary", "Origin");
  EXPECT_EQ(fieldsOf(headers),
            (Fields{{"Content-Type", "text/css"}, {"X-Long", "short"}, {"Vary", "Origin"}}));

  headers.clear();
  headers.add("Accept-Ranges", "bytes");
  headers.add("Last-Modified", longValue);
  headers.add("A", "");
  headers.add("B", "2");
  headers.add("C", "3");
  EXPECT_EQ(fieldsOf(headers), (Fields{{"Accept-Ranges", "bytes"},
                                       {"Last-Modified", longValue},
                                       {"A", ""},
                                       {"B", "2"},
                                       {"C", "3"}}));
}

}  // namespace
}  // namespace quillbox::core
