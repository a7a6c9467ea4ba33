#include "core/http/request_parser.hpp"

#include <gtest/gtest.h>

#include <boost/beast/http/error.hpp>

namespace quillbox::core {
namespace {

namespace http = boost::beast::http;

struct ParsedHead {
  bool ok = false;
  std::string error;
  std::size_t headLength = 0;
  std::string method;
  std::string target;
  unsigned version = 0;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Feeds input the way the connection does when the bytes arrive in two pieces split at
// `split`: first the prefix, then what the parser did not take of the whole buffer.
ParsedHead parseHead(const std::string& input, std::size_t split) {
  Request request;
  std::string body;
  RequestParser parser(request, body);
  parser.header_limit(4096);
  parser.eager(false);
  ParsedHead result;
  boost::beast::error_code ec;
  std::size_t used = parser.feed(input.data(), split, ec);
  if (ec == http::error::need_more) {
    ec = {};
    used += parser.feed(input.data() + used, input.size() - used, ec);
  }
  if (ec) {
    result.error = ec.message();
    return result;
  }
  result.ok = true;
  result.headLength = used;
  result.method = request.method;
  result.target = request.target;
  result.version = request.version;
  for (const HeaderField& field : request.headers) {
    // Every view must be inside the input or owned by the request.
    bool inInput = field.value.data() >= input.data() &&
                   field.value.data() + field.value.size() <= input.data() + input.size();
    bool owned = false;
    for (const std::string& text : request.ownedText) {
      owned = owned || (field.value.data() == text.data() && field.value.size() == text.size());
    }
    EXPECT_TRUE(inInput || owned) << field.name;
    result.headers.emplace_back(std::string(field.name), std::string(field.value));
  }
  return result;
}

struct HeadCase {
  const char* name;
  std::string input;
  bool ok;
  std::vector<std::pair<std::string, std::string>> headers;
};

class RequestHead : public ::testing::TestWithParam<HeadCase> {};

TEST_P(RequestHead, ParsesAlikeAtEverySplit) {
  const HeadCase& c = GetParam();
  std::size_t headEnd = c.input.find("\r\n\r\n");
  for (std::size_t split = 0; split <= c.input.size(); ++split) {
    ParsedHead head = parseHead(c.input, split);
    ASSERT_EQ(head.ok, c.ok) << "split " << split << ": " << head.error;
    if (!c.ok) continue;
    EXPECT_EQ(head.headLength, headEnd + 4) << split;
    EXPECT_EQ(head.headers, c.headers) << split;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestHead,
    ::testing::Values(
        HeadCase{"plain",
                 "GET /a?b HTTP/1.1\r\nHost: x\r\nX-Y: z\r\n\r\n",
                 true,
                 {{"Host", "x"}, {"X-Y", "z"}}},
        HeadCase{"value_whitespace_trimmed",
                 "GET / HTTP/1.1\r\nA:   spaced \t\r\n\r\n",
                 true,
                 {{"A", "spaced"}}},
        HeadCase{"folded_value_is_owned",
                 "GET / HTTP/1.1\r\nX-A: one\r\n two\r\nHost: x\r\n\r\nGET /next HTTP/1.1\r\n\r\n",
                 true,
                 {{"X-A", "one two"}, {"Host", "x"}}},
        HeadCase{"empty_value", "GET / HTTP/1.1\r\nOrigin:\r\n\r\n", true, {{"Origin", ""}}},
        HeadCase{"no_space_in_request_line", "GETnospace\r\n\r\n", false, {}},
        HeadCase{"bare_lf", "GET / HTTP/1.1\nHost: x\n\n", false, {}},
        HeadCase{"space_before_colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestParserViews, FoldedValuesOutliveTheParser) {
  std::string input = "GET / HTTP/1.1\r\nX-A: one\r\n two\r\n\r\n";
  Request request;
  std::string body;
  {
    RequestParser parser(request, body);
    boost::beast::error_code ec;
    parser.feed(input.data(), input.size(), ec);
    ASSERT_FALSE(ec) << ec.message();
  }
  ASSERT_EQ(request.ownedText.size(), 1u);
  EXPECT_EQ(request.headers.value("x-a"), "one two");
}

TEST(RequestParserViews, RebasingMovesEveryHeadView) {
  std::string input = "POST /p?q=1 HTTP/1.1\r\nHost: x\r\n\r\n";
  Request request;
  std::string body;
  RequestParser parser(request, body);
  boost::beast::error_code ec;
  parser.feed(input.data(), input.size(), ec);
  ASSERT_FALSE(ec);
  request.path = request.target.substr(0, 2);
  std::string copy = input;
  rebaseRequestViews(request, input.data(), input.size(), copy.data());
  input.assign(input.size(), '#');
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/p?q=1");
  EXPECT_EQ(request.path, "/p");
  EXPECT_EQ(request.headers.value("Host"), "x");
}

TEST(HeadFailure, DescribesTheFaultAndQuotesTheBytes) {
  EXPECT_EQ(describeHeadFailure("bad method", "GET\x01\r\n\"x\\"),
            "error when reading request headers: bad method (9 bytes received: "
            "\"GET\\x01\\r\\n\\\"x\\\\\")");
  std::string longInput(300, 'a');
  std::string text = describeHeadFailure("bad target", longInput);
  EXPECT_TRUE(text.ends_with(std::string(200, 'a') + "\"...)")) << text;
  EXPECT_NE(text.find("300 bytes"), std::string::npos);
}

}  // namespace
}  // namespace quillbox::core
