#include "core/layers/log_line.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/text/escape_filter.hpp"

namespace quillbox::core {
namespace {

using namespace std::chrono_literals;

TEST(LogLinePalette, StatusColourByClass) {
  struct Case {
    int status;
    std::string_view colour;
  };
  for (const Case& c :
       {Case{100, colour::kRed}, Case{199, colour::kRed}, Case{200, colour::kGreen},
        Case{204, colour::kGreen}, Case{299, colour::kGreen}, Case{300, colour::kBlue},
        Case{399, colour::kBlue}, Case{400, colour::kYellow}, Case{499, colour::kYellow},
        Case{500, colour::kRed}, Case{599, colour::kRed}}) {
    EXPECT_EQ(statusColour(c.status), c.colour) << c.status;
  }
}

TEST(LogLinePalette, MethodColourByName) {
  struct Case {
    std::string_view method;
    std::string_view colour;
  };
  for (const Case& c :
       {Case{"GET", colour::kCyan}, Case{"POST", colour::kGreen}, Case{"PUT", colour::kYellow},
        Case{"DELETE", colour::kRed}, Case{"PATCH", colour::kWhite}, Case{"HEAD", colour::kMagenta},
        Case{"OPTIONS", colour::kBlue}, Case{"CONNECT", colour::kReset},
        Case{"TRACE", colour::kReset}}) {
    EXPECT_EQ(methodColour(c.method), c.colour) << c.method;
  }
}

TEST(LogLinePalette, SequencesAreEscapeAndTheCode) {
  EXPECT_EQ(colour::kRed, "\x1b[91m");
  EXPECT_EQ(colour::kGreen, "\x1b[92m");
  EXPECT_EQ(colour::kYellow, "\x1b[93m");
  EXPECT_EQ(colour::kBlue, "\x1b[94m");
  EXPECT_EQ(colour::kMagenta, "\x1b[95m");
  EXPECT_EQ(colour::kCyan, "\x1b[96m");
  EXPECT_EQ(colour::kWhite, "\x1b[97m");
  EXPECT_EQ(colour::kReset, "\x1b[0m");
}

struct LineCase {
  std::string name;
  LogLineFields fields;
  std::string coloured;
  std::string plain;  // what the escape filter leaves of it
};

// Keeps test names readable.
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class LogLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LogLineTest, BuildsTheColouredLineAndItsPlainForm) {
  std::string line;
  appendLogLine(line, GetParam().fields);
  EXPECT_EQ(line, GetParam().coloured);
  std::string plain;
  appendWithoutEscapes(plain, line);
  EXPECT_EQ(plain, GetParam().plain);
  if (!holdsEscapes(GetParam().fields)) {
    std::string uncoloured;
    appendLogLine(uncoloured, GetParam().fields, /*withColour=*/false);
    EXPECT_EQ(uncoloured, GetParam().plain);
  }
}

LogLineFields fields(int status, std::chrono::nanoseconds latency, std::string_view method,
                     std::string_view path, std::optional<std::string_view> failure = {}) {
  return LogLineFields{"12:34:56", status, latency, "127.0.0.1", method, path, failure};
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LogLineTest,
    ::testing::Values(
        LineCase{"SuccessfulGet", fields(200, 41200ns, "GET", "/health"),
                 "12:34:56 | \x1b[92m200\x1b[0m |        41.2\u00b5s | 127.0.0.1 | "
                 "\x1b[96mGET\x1b[0m | /health | -\n",
                 "12:34:56 | 200 |        41.2\u00b5s | 127.0.0.1 | GET | /health | -\n"},
        LineCase{"FailureInRed", fields(400, 1204517ns, "POST", "/upload", "missing field: user"),
                 "12:34:56 | \x1b[93m400\x1b[0m |    1.204517ms | 127.0.0.1 | "
                 "\x1b[92mPOST\x1b[0m | /upload | \x1b[91mmissing field: user\x1b[0m\n",
                 "12:34:56 | 400 |    1.204517ms | 127.0.0.1 | POST | /upload | missing field: "
                 "user\n"},
        LineCase{"Preflight", fields(204, 2min + 3500ms, "OPTIONS", "/upload"),
                 "12:34:56 | \x1b[92m204\x1b[0m |        2m3.5s | 127.0.0.1 | "
                 "\x1b[94mOPTIONS\x1b[0m | /upload | -\n",
                 "12:34:56 | 204 |        2m3.5s | 127.0.0.1 | OPTIONS | /upload | -\n"},
        LineCase{"UnsetStatusCountsAs200", fields(0, 0ns, "HEAD", "/"),
                 "12:34:56 | \x1b[92m200\x1b[0m |            0s | 127.0.0.1 | "
                 "\x1b[95mHEAD\x1b[0m | / | -\n",
                 "12:34:56 | 200 |            0s | 127.0.0.1 | HEAD | / | -\n"},
        LineCase{"MethodWithoutColourGetsReset", fields(500, 999ns, "TRACE", "/x", "boom"),
                 "12:34:56 | \x1b[91m500\x1b[0m |         999ns | 127.0.0.1 | "
                 "\x1b[0mTRACE\x1b[0m | /x | \x1b[91mboom\x1b[0m\n",
                 "12:34:56 | 500 |         999ns | 127.0.0.1 | TRACE | /x | boom\n"},
        // Wider than the column: written whole, nothing cut.
        LineCase{"LongLatencyOverflowsTheColumn", fields(200, 100h + 1ns, "GET", "/"),
                 "12:34:56 | \x1b[92m200\x1b[0m | 100h0m0.000000001s | 127.0.0.1 | "
                 "\x1b[96mGET\x1b[0m | / | -\n",
                 "12:34:56 | 200 | 100h0m0.000000001s | 127.0.0.1 | GET | / | -\n"},
        // Values are logged as they are; only the filter removes sequences inside them.
        LineCase{"EscapesInsideValues", fields(404, 1ms, "GET", "/a\x1b[2Jb", "no \x1b]x"),
                 "12:34:56 | \x1b[93m404\x1b[0m |           1ms | 127.0.0.1 | "
                 "\x1b[96mGET\x1b[0m | /a\x1b[2Jb | \x1b[91mno \x1b]x\x1b[0m\n",
                 "12:34:56 | 404 |           1ms | 127.0.0.1 | GET | /ab | no x\n"}),
    [](const auto& info) { return info.param.name; });

// Lines longer than the usual ones are built the same way, plain or coloured.
TEST(LogLineLength, ALongLineHasThePlainFormOfItsColouredLine) {
  for (std::size_t length : {200u, 240u, 260u, 5000u}) {
    const std::string path = "/" + std::string(length, 'p');
    const LogLineFields longFields = fields(200, 41200ns, "GET", path, "a failure");
    std::string coloured;
    appendLogLine(coloured, longFields);
    std::string filtered;
    appendWithoutEscapes(filtered, coloured);
    std::string plain = "kept ";
    appendLogLine(plain, longFields, /*withColour=*/false);
    EXPECT_EQ(plain, "kept " + filtered) << length;
  }
}

}  // namespace
}  // namespace quillbox::core
