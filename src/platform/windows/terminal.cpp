#include "platform/terminal.hpp"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "platform/windows/terminal_rules.hpp"
#include "platform/windows/wide_text.hpp"

namespace quillbox::platform {
namespace {

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0;
}

bool isCygwinTerminal(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_PIPE) return false;
  struct {
    FILE_NAME_INFO info;
    wchar_t rest[MAX_PATH];
  } name{};
  if (!::GetFileInformationByHandleEx(handle, FileNameInfo, &name, sizeof name)) return false;
  return windows::isCygwinTerminalPipeName(
      std::wstring_view(name.info.FileName, name.info.FileNameLength / sizeof(wchar_t)));
}

std::string failure(std::string_view stream) {
  return "write " + std::string(stream) + ": " + windows::systemErrorText(::GetLastError());
}

// Bytes as they are, for files, pipes and Cygwin or MSYS terminals.
std::optional<std::string> writeBytes(HANDLE handle, std::string_view stream,
                                      std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), INT_MAX));
    if (!::WriteFile(handle, bytes.data(), size, &written, nullptr)) return failure(stream);
    bytes.remove_prefix(written);
  }
  return std::nullopt;
}

// A console shows text by characters, not by the bytes of a code page, so UTF-8 (such as the
// micro sign of a latency) is handed over as UTF-16.
std::optional<std::string> writeConsoleText(HANDLE handle, std::string_view stream,
                                            std::string_view bytes) {
  std::wstring text = windows::wideText(bytes);
  std::wstring_view rest = text;
  while (!rest.empty()) {
    DWORD written = 0;
    DWORD size = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 16384));
    if (!::WriteConsoleW(handle, rest.data(), size, &written, nullptr)) return failure(stream);
    rest.remove_prefix(written);
  }
  return std::nullopt;
}

class HandleWriter final : public OutputWriter {
 public:
  HandleWriter(DWORD which, std::string_view stream)
      : handle_(::GetStdHandle(which)), stream_(stream), console_(isConsole(handle_)) {}

  std::optional<std::string> write(std::string_view bytes) override {
    return console_ ? writeConsoleText(handle_, stream_, bytes)
                    : writeBytes(handle_, stream_, bytes);
  }

 private:
  HANDLE handle_;
  std::string_view stream_;
  bool console_;
};

// A console that does not read escape sequences itself: the colour sequences become text
// attributes, and the reset restores those the console had when this writer was made.
class ConsoleColourWriter final : public OutputWriter {
 public:
  ConsoleColourWriter(HANDLE handle, std::uint16_t initial)
      : handle_(handle), initial_(initial), current_(initial) {}

  std::optional<std::string> write(std::string_view bytes) override {
    for (const windows::ConsoleStep& step : windows::consoleSteps(bytes, current_, initial_)) {
      if (step.attributes) {
        current_ = *step.attributes;
        if (!::SetConsoleTextAttribute(handle_, current_)) return failure("standard output");
      } else if (auto error = writeConsoleText(handle_, "standard output", step.text)) {
        return error;
      }
    }
    return std::nullopt;
  }

 private:
  HANDLE handle_;
  std::uint16_t initial_;
  std::uint16_t current_;
};

}  // namespace

bool standardOutputIsTerminal() {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  return isConsole(out) || isCygwinTerminal(out);
}

std::unique_ptr<OutputWriter> colourOutputWriter() {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  if (::GetConsoleMode(out, &mode) && !(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) &&
      ::GetConsoleScreenBufferInfo(out, &screen)) {
    return std::make_unique<ConsoleColourWriter>(out, screen.wAttributes);
  }
  // A console that reads the sequences itself, or a Cygwin or MSYS terminal.
  return standardOutputWriter();
}

std::unique_ptr<OutputWriter> standardOutputWriter() {
  return std::make_unique<HandleWriter>(STD_OUTPUT_HANDLE, "standard output");
}

std::unique_ptr<OutputWriter> standardErrorWriter() {
  return std::make_unique<HandleWriter>(STD_ERROR_HANDLE, "standard error");
}

}  // namespace quillbox::platform
