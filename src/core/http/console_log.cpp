#include "core/http/console_log.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/clock.hpp"

namespace quillbox::core {

void writeStderrLine(std::string_view message) {
  std::tm t = platform::localTime(std::time(nullptr));
  char prefix[32];
  int n = std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", t.tm_year + 1900,
                        t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string line(prefix, static_cast<std::size_t>(n));
  line.append(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void logFatal(std::string_view text) {
  writeStderrLine(std::string("server failed: ").append(text));
  std::exit(1);
}

}  // namespace quillbox::core
