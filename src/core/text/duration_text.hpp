#pragma once

#include <chrono>
#include <string>

namespace quillbox::core {

// Appends a duration as the request log shows it: "0s", "850ns", "41.2µs", "1.204517ms",
// "2m3.5s", "1h0m0.25s". Each unit keeps only the decimals it needs.
void appendDurationText(std::string& out, std::chrono::nanoseconds duration);
std::string durationText(std::chrono::nanoseconds duration);

}  // namespace quillbox::core
