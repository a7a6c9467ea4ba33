#pragma once

#include <chrono>
#include <string>

namespace quillbox::core {

// Appends the time in UTC as RFC 3339 with milliseconds: "2026-12-31T19:47:08.123Z".
void appendRfc3339Millis(std::string& out, std::chrono::system_clock::time_point time);

}  // namespace quillbox::core
