#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::platform {

// A sink for console text. write hands over all of bytes, or returns why it could not.
class OutputWriter {
 public:
  virtual ~OutputWriter() = default;
  virtual std::optional<std::string> write(std::string_view bytes) = 0;
};

// True when the system reports terminal attributes for standard output.
bool standardOutputIsTerminal();

// Standard output for text that carries colour sequences. Where the console cannot interpret
// them itself, this writer turns them into the console's text attributes.
std::unique_ptr<OutputWriter> colourOutputWriter();

// Standard output and standard error, bytes exactly as given.
std::unique_ptr<OutputWriter> standardOutputWriter();
std::unique_ptr<OutputWriter> standardErrorWriter();

}  // namespace quillbox::platform
