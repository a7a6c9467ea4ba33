#include "platform/terminal.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillbox::platform {
namespace {

class DescriptorWriter final : public OutputWriter {
 public:
  DescriptorWriter(int fd, std::string_view name) : fd_(fd), name_(name) {}

  std::optional<std::string> write(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return "write " + std::string(name_) + ": " + std::strerror(errno);
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }

 private:
  int fd_;
  std::string_view name_;
};

}  // namespace

bool standardOutputIsTerminal() {
  termios attributes{};
  return ::tcgetattr(STDOUT_FILENO, &attributes) == 0;
}

// Terminals here interpret the colour sequences themselves.
std::unique_ptr<OutputWriter> colourOutputWriter() {
  return standardOutputWriter();
}

std::unique_ptr<OutputWriter> standardOutputWriter() {
  return std::make_unique<DescriptorWriter>(STDOUT_FILENO, "standard output");
}

std::unique_ptr<OutputWriter> standardErrorWriter() {
  return std::make_unique<DescriptorWriter>(STDERR_FILENO, "standard error");
}

}  // namespace quillbox::platform
