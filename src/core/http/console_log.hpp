#pragma once

#include <string_view>

namespace quillbox::core {

// Writes one line to standard error, prefixed with the local date and time to the second
// ("2026/12/21 09:30:00 ").
void writeStderrLine(std::string_view message);

// Writes "server failed: <text>" the same way and exits with status 1.
[[noreturn]] void logFatal(std::string_view text);

}  // namespace quillbox::core
