#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::core {

// Terminal colour sequences of the request log.
namespace colour {
inline constexpr std::string_view kRed = "\x1b[91m";
inline constexpr std::string_view kGreen = "\x1b[92m";
inline constexpr std::string_view kYellow = "\x1b[93m";
inline constexpr std::string_view kBlue = "\x1b[94m";
inline constexpr std::string_view kMagenta = "\x1b[95m";
inline constexpr std::string_view kCyan = "\x1b[96m";
inline constexpr std::string_view kWhite = "\x1b[97m";
inline constexpr std::string_view kReset = "\x1b[0m";
}  // namespace colour

// 2xx green, 3xx blue, 4xx yellow, anything else red.
std::string_view statusColour(int status);
// The colour of a method name; methods without one of their own get the reset sequence.
std::string_view methodColour(std::string_view method);

struct LogLineFields {
  std::string_view time;  // "HH:MM:SS"
  int status = 200;       // 0 counts as 200: nothing set it
  std::chrono::nanoseconds latency{0};
  std::string_view peer;
  std::string_view method;
  std::string_view path;
  std::optional<std::string_view> failure;  // the failure's message, if the request failed
  // Read by the JSON form only.
  std::chrono::system_clock::time_point wallTime{};
  std::uint64_t responseBytes = 0;
  std::string_view user{};  // the token's user; empty without one
};

// Appends one request line, in colour form unless withColour is false:
// time | status | latency | peer | method | path | failure-or-"-" and a line feed. Without
// colour it is the coloured line with the colour sequences left out, which is what the escape
// filter leaves of it when no field holds an escape character of its own.
void appendLogLine(std::string& out, const LogLineFields& fields, bool withColour = true);

// Appends one request as a JSON object on one line: time (RFC 3339, UTC, milliseconds),
// method, path, status, duration_ms, bytes, client, user (when there is one) and error (when
// the request failed), and a line feed. Control characters and invalid UTF-8 are escaped, so a
// line never holds a raw escape character or line feed.
void appendJsonLogLine(std::string& out, const LogLineFields& fields);

// Whether a field of the line holds an escape character (only the client's text can).
bool holdsEscapes(const LogLineFields& fields);

}  // namespace quillbox::core
