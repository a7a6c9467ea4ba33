#pragma once

#include <string>
#include <string_view>

namespace quillbox::platform::windows {

// The system's wide-character calls take UTF-16; the rest of the program speaks UTF-8. Bytes
// that are not valid UTF-8 become U+FFFD, as the system itself would show them.
std::wstring wideText(std::string_view utf8);
std::string utf8Text(std::wstring_view wide);

// The system's description of an error code, in UTF-8, without the final line break.
std::string systemErrorText(unsigned long code);

}  // namespace quillbox::platform::windows
