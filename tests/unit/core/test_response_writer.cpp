#include "core/http/response_writer.hpp"

#include <gtest/gtest.h>

namespace quillbox::core {
namespace {

constexpr std::string_view kDate = "Mon, 21 Dec 2026 09:00:00 GMT";

struct FramingCase {
  const char* name;
  int status;
  std::string body;
  Framing framing;
  std::string expectedHead;
  bool bodyFollows;
};

class ResponseFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(ResponseFraming, WritesTheHeadAsTheRulesSay) {
  const FramingCase& c = GetParam();
  Response response;
  response.status = c.status;
  response.setBody(c.body);
  std::string out;
  EXPECT_EQ(appendResponseHead(out, response, c.framing, kDate), c.bodyFollows);
  EXPECT_EQ(out, c.expectedHead);
}

const std::string kDateLine = "Date: Mon, 21 Dec 2026 09:00:00 GMT\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseFraming,
    ::testing::Values(FramingCase{"body_gets_default_type",
                                  200,
                                  "ok",
                                  {},
                                  "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                  "Content-Length: 2\r\n" +
                                      kDateLine + "\r\n",
                                  true},
                      FramingCase{"empty_body_has_no_type",
                                  200,
                                  "",
                                  {},
                                  "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + kDateLine + "\r\n",
                                  false},
                      FramingCase{"head_keeps_length",
                                  200,
                                  "ok",
                                  {true, false, false},
                                  "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                  "Content-Length: 2\r\n" +
                                      kDateLine + "\r\n",
                                  false},
                      FramingCase{"no_content_drops_body",
                                  204,
                                  "No Content",
                                  {},
                                  "HTTP/1.1 204 No Content\r\n" + kDateLine + "\r\n",
                                  false},
                      FramingCase{"not_modified_drops_body",
                                  304,
                                  "x",
                                  {},
                                  "HTTP/1.1 304 Not Modified\r\n" + kDateLine + "\r\n",
                                  false},
                      FramingCase{"informational_drops_body",
                                  103,
                                  "x",
                                  {},
                                  "HTTP/1.1 103 Early Hints\r\n" + kDateLine + "\r\n",
                                  false},
                      FramingCase{
                          "close",
                          400,
                          "bad",
                          {false, true, false},
                          "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                          "Content-Length: 3\r\n" +
                              kDateLine + "Connection: close\r\n\r\n",
                          true},
                      FramingCase{"http10_keep_alive",
                                  200,
                                  "",
                                  {false, false, true},
                                  "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + kDateLine +
                                      "Connection: keep-alive\r\n\r\n",
                                  false},
                      FramingCase{"unknown_code_has_empty_reason",
                                  299,
                                  "",
                                  {},
                                  "HTTP/1.1 299 \r\nContent-Length: 0\r\n" + kDateLine + "\r\n",
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResponseWriter, KeepsHandlerHeadersInOrderButOwnsFraming) {
  Response response;
  response.headers.add("Vary", "Origin");
  response.headers.add("Content-Length", "999");
  response.headers.add("Content-Type", "application/json");
  response.headers.add("Date", "yesterday");
  response.setBody("[]");
  std::string out;
  appendResponseHead(out, response, {}, kDate);
  EXPECT_EQ(out,
            "HTTP/1.1 200 OK\r\nVary: Origin\r\nContent-Type: application/json\r\n"
            "Content-Length: 2\r\n" +
                kDateLine + "\r\n");
}

TEST(ResponseWriter, OverloadReplyIsComplete) {
  std::string reply = overloadReply(kDate);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n"));
  EXPECT_NE(reply.find("Content-Type: text/plain\r\n"), std::string::npos);
  std::size_t bodyStart = reply.find("\r\n\r\n") + 4;
  std::string length = "Content-Length: " + std::to_string(reply.size() - bodyStart) + "\r\n";
  EXPECT_NE(reply.find(length), std::string::npos);
}

}  // namespace
}  // namespace quillbox::core
