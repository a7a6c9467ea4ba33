#include <gtest/gtest.h>

#include <string>

#include "core/layers/log_line.hpp"
#include "core/layers/request_log.hpp"
#include "core/text/rfc3339_time.hpp"

namespace quillbox::core {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 2026-12-31T19:47:08.123Z
constexpr auto kMoment = sys_days{2026y / 12 / 31} + 19h + 47min + 8s + 123ms;

TEST(Rfc3339Time, UtcWithMilliseconds) {
  struct Case {
    system_clock::time_point time;
    std::string_view text;
  };
  for (const Case& c : {
           Case{kMoment, "2026-12-31T19:47:08.123Z"},
           Case{sys_days{1970y / 1 / 1}, "1970-01-01T00:00:00.000Z"},
           Case{sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 999ms + 900us,
                "2024-02-29T23:59:59.999Z"},
       }) {
    std::string out = "x";
    appendRfc3339Millis(out, c.time);
    EXPECT_EQ(out, "x" + std::string(c.text));
  }
}

TEST(JsonLogLine, OneObjectWithTheRequestsFields) {
  LogLineFields fields;
  fields.wallTime = kMoment;
  fields.status = 0;  // nothing set it: 200
  fields.latency = 1234567ns;
  fields.peer = "127.0.0.1";
  fields.method = "GET";
  fields.path = "/health";
  fields.responseBytes = 2;
  std::string out;
  appendJsonLogLine(out, fields);
  EXPECT_EQ(out,
            R"({"time":"2026-12-31T19:47:08.123Z","method":"GET","path":"/health","status":200,)"
            R"("duration_ms":1.234,"bytes":2,"client":"127.0.0.1"})"
            "\n");
}

TEST(JsonLogLine, TheClientsTextCannotBreakTheLine) {
  LogLineFields fields;
  fields.wallTime = kMoment;
  fields.status = 401;
  fields.peer = "10.0.0.1";
  fields.method = "POST";
  fields.path = "/a\"b\\c\x1b[31m\n\xff";
  fields.user = "alice";
  std::string failure = "bad\nthing";
  fields.failure = std::string_view(failure);
  std::string out;
  appendJsonLogLine(out, fields);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line";
  EXPECT_NE(out.find(R"("path":"/a\"b\\c\u001b[31m\n\ufffd")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("user":"alice","error":"bad\nthing"})"), std::string::npos) << out;
}

TEST(JsonLogLine, TheSettingSelectsTheForm) {
  EXPECT_EQ(logFormatOf(nullptr), LogFormat::text);
  EXPECT_EQ(logFormatOf(""), LogFormat::text);
  EXPECT_EQ(logFormatOf("text"), LogFormat::text);
  EXPECT_EQ(logFormatOf("JSON"), LogFormat::text);
  EXPECT_EQ(logFormatOf("json"), LogFormat::json);
}

}  // namespace
}  // namespace quillbox::core
