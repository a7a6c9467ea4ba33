#include "core/layers/log_line.hpp"

#include <charconv>

#include "core/text/duration_text.hpp"
#include "core/text/json_writer.hpp"
#include "core/text/rfc3339_time.hpp"
#include "core/text/text_writer.hpp"

namespace quillbox::core {
namespace {

constexpr std::string_view kSeparator = " | ";
constexpr std::size_t kStatusWidth = 3;
constexpr std::size_t kLatencyWidth = 13;

// Characters, not bytes: the micro sign must count as one for the column to line up.
std::size_t utf8Length(std::string_view text) {
  std::size_t count = 0;
  for (char c : text)
    count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

}  // namespace

std::string_view statusColour(int status) {
  if (status >= 200 && status < 300) return colour::kGreen;
  if (status >= 300 && status < 400) return colour::kBlue;
  if (status >= 400 && status < 500) return colour::kYellow;
  return colour::kRed;
}

std::string_view methodColour(std::string_view method) {
  if (method == "GET") return colour::kCyan;
  if (method == "POST") return colour::kGreen;
  if (method == "PUT") return colour::kYellow;
  if (method == "DELETE") return colour::kRed;
  if (method == "PATCH") return colour::kWhite;
  if (method == "HEAD") return colour::kMagenta;
  if (method == "OPTIONS") return colour::kBlue;
  return colour::kReset;
}

bool holdsEscapes(const LogLineFields& fields) {
  auto holds = [](std::string_view text) { return text.find('\x1b') != std::string_view::npos; };
  return holds(fields.peer) || holds(fields.method) || holds(fields.path) ||
         (fields.failure && holds(*fields.failure));
}

void appendJsonLogLine(std::string& out, const LogLineFields& fields) {
  auto number = [&out](auto value) {
    char digits[32];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;
    out.append(digits, end);
  };
  out += "{\"time\":\"";
  appendRfc3339Millis(out, fields.wallTime);
  out += "\",\"method\":";
  appendJsonString(out, fields.method);
  out += ",\"path\":";
  appendJsonString(out, fields.path);
  out += ",\"status\":";
  number(fields.status == 0 ? 200 : fields.status);
  out += ",\"duration_ms\":";
  // Microsecond resolution: a reply from memory takes a few of them.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(fields.latency);
  number(static_cast<double>(micros.count()) / 1000.0);
  out += ",\"bytes\":";
  number(fields.responseBytes);
  out += ",\"client\":";
  appendJsonString(out, fields.peer);
  if (!fields.user.empty()) {
    out += ",\"user\":";
    appendJsonString(out, fields.user);
  }
  if (fields.failure) {
    out += ",\"error\":";
    appendJsonString(out, *fields.failure);
  }
  out += "}\n";
}

void appendLogLine(std::string& out, const LogLineFields& fields, bool withColour) {
  // Room for the fields, the separators, the padding and the colour sequences.
  constexpr std::size_t kFixedRoom = 128;
  std::size_t room = kFixedRoom + fields.time.size() + fields.peer.size() + fields.method.size() +
                     fields.path.size() + (fields.failure ? fields.failure->size() : 1);
  TextWriter line(out, room);
  auto paint = [&line, withColour](std::string_view sequence) {
    if (withColour) line.put(sequence);
  };
  line.put(fields.time);
  line.put(kSeparator);

  int status = fields.status == 0 ? 200 : fields.status;
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, status);
  (void)ec;
  std::size_t statusLength = static_cast<std::size_t>(end - digits);
  paint(statusColour(status));
  if (statusLength < kStatusWidth) line.fill(' ', kStatusWidth - statusLength);
  line.put(std::string_view(digits, statusLength));
  paint(colour::kReset);
  line.put(kSeparator);

  DurationText latency = formatDuration(fields.latency);
  std::size_t latencyLength = utf8Length(latency.view());
  if (latencyLength < kLatencyWidth) line.fill(' ', kLatencyWidth - latencyLength);
  line.put(latency.view());
  line.put(kSeparator);

  line.put(fields.peer);
  line.put(kSeparator);

  paint(methodColour(fields.method));
  line.put(fields.method);
  paint(colour::kReset);
  line.put(kSeparator);

  line.put(fields.path);
  line.put(kSeparator);

  if (fields.failure) {
    paint(colour::kRed);
    line.put(*fields.failure);
    paint(colour::kReset);
  } else {
    line.put('-');
  }
  line.put('\n');
}

}  // namespace quillbox::core
