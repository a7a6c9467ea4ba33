#include "core/layers/log_line.hpp"

#include <charconv>
#include <cstring>

#include "core/text/duration_text.hpp"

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

void padLeft(std::string& out, std::size_t length, std::size_t width) {
  if (length < width) out.append(width - length, ' ');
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

namespace {

// Assembles a line in a fixed buffer, so that out grows once; reports when it does not fit.
class LineBuffer {
 public:
  void put(std::string_view text) {
    if (text.size() > sizeof bytes_ - used_) {
      overflow_ = true;
      return;
    }
    std::memcpy(bytes_ + used_, text.data(), text.size());
    used_ += text.size();
  }
  void pad(std::size_t length, std::size_t width) {
    if (length >= width) return;
    std::size_t count = width - length;
    if (count > sizeof bytes_ - used_) {
      overflow_ = true;
      return;
    }
    std::memset(bytes_ + used_, ' ', count);
    used_ += count;
  }
  bool overflowed() const { return overflow_; }
  std::string_view text() const { return std::string_view(bytes_, used_); }

 private:
  char bytes_[256];
  std::size_t used_ = 0;
  bool overflow_ = false;
};

}  // namespace

void appendLogLine(std::string& out, const LogLineFields& fields, bool withColour) {
  if (!withColour) {
    // The usual case of a log that is not a terminal's, assembled on the stack.
    LineBuffer line;
    int status = fields.status == 0 ? 200 : fields.status;
    char digits[16];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, status);
    (void)ec;
    std::size_t statusLength = static_cast<std::size_t>(end - digits);
    line.put(fields.time);
    line.put(kSeparator);
    line.pad(statusLength, kStatusWidth);
    line.put(std::string_view(digits, statusLength));
    line.put(kSeparator);
    std::string latency;
    appendDurationText(latency, fields.latency);
    line.pad(utf8Length(latency), kLatencyWidth);
    line.put(latency);
    line.put(kSeparator);
    line.put(fields.peer);
    line.put(kSeparator);
    line.put(fields.method);
    line.put(kSeparator);
    line.put(fields.path);
    line.put(kSeparator);
    line.put(fields.failure ? *fields.failure : std::string_view("-"));
    line.put("\n");
    if (!line.overflowed()) {
      out.append(line.text());
      return;
    }
  }

  auto paint = [&out, withColour](std::string_view sequence) {
    if (withColour) out.append(sequence);
  };
  out.append(fields.time);
  out.append(kSeparator);

  int status = fields.status == 0 ? 200 : fields.status;
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, status);
  (void)ec;
  std::size_t statusLength = static_cast<std::size_t>(end - digits);
  paint(statusColour(status));
  padLeft(out, statusLength, kStatusWidth);
  out.append(digits, statusLength);
  paint(colour::kReset);
  out.append(kSeparator);

  std::size_t latencyStart = out.size();
  appendDurationText(out, fields.latency);
  std::size_t latencyLength = utf8Length(std::string_view(out).substr(latencyStart));
  if (latencyLength < kLatencyWidth) out.insert(latencyStart, kLatencyWidth - latencyLength, ' ');
  out.append(kSeparator);

  out.append(fields.peer);
  out.append(kSeparator);

  paint(methodColour(fields.method));
  out.append(fields.method);
  paint(colour::kReset);
  out.append(kSeparator);

  out.append(fields.path);
  out.append(kSeparator);

  if (fields.failure) {
    paint(colour::kRed);
    out.append(*fields.failure);
    paint(colour::kReset);
  } else {
    out.push_back('-');
  }
  out.push_back('\n');
}

}  // namespace quillbox::core
