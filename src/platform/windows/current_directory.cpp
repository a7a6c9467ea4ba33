#include "platform/current_directory.hpp"

#include <windows.h>

#include "platform/windows/wide_text.hpp"

namespace quillbox::platform {

std::optional<std::string> currentDirectory(std::string& error) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) {
      error = windows::systemErrorText(::GetLastError());
      return std::nullopt;
    }
    // A buffer that is too small is answered with the size needed, terminator included.
    if (length < buffer.size()) {
      buffer.resize(length);
      return windows::utf8Text(buffer);
    }
    buffer.resize(length);
  }
}

}  // namespace quillbox::platform
