#include "platform/clock.hpp"

namespace quillbox::platform {

std::tm utcTime(std::time_t seconds) {
  std::tm t{};
  ::gmtime_s(&t, &seconds);
  return t;
}

std::tm localTime(std::time_t seconds) {
  std::tm t{};
  ::localtime_s(&t, &seconds);
  return t;
}

}  // namespace quillbox::platform
