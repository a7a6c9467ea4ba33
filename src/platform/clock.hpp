#pragma once

#include <ctime>

namespace quillbox::platform {

// Calendar fields of a moment, in UTC and in the host's local time zone.
std::tm utcTime(std::time_t seconds);
std::tm localTime(std::time_t seconds);

}  // namespace quillbox::platform
