#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/terminal.hpp"

namespace quillbox::core {

// Appends text to out without its escape sequences: ESC "[" up to and including the next
// ASCII letter or "@", ESC with the byte after it, and a lone ESC at the end.
void appendWithoutEscapes(std::string& out, std::string_view text);

// A writer for output that is not a terminal: colour sequences, and any escape sequence that
// arrived inside a logged value, never reach it. Calls must not overlap; the request log
// writes under its lock.
class EscapeFilter final : public platform::OutputWriter {
 public:
  explicit EscapeFilter(std::unique_ptr<platform::OutputWriter> inner);

  // Always reports success: a log line that cannot be written is not worth a second attempt
  // on the same output.
  std::optional<std::string> write(std::string_view bytes) override;

 private:
  std::unique_ptr<platform::OutputWriter> inner_;
  std::string scratch_;  // kept between calls to save an allocation per line
};

}  // namespace quillbox::core
