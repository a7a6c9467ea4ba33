#include "platform/clock.hpp"

namespace quillbox::platform {

std::tm utcTime(std::time_t seconds) {
  std::tm t{};
  ::gmtime_r(&seconds, &t);
  return t;
}

std::tm localTime(std::time_t seconds) {
  std::tm t{};
  ::localtime_r(&seconds, &t);
  return t;
}

}  // namespace quillbox::platform
