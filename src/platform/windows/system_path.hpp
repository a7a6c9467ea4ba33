#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillbox::platform::windows {

// A path as the file calls take it: absolute, normalised and behind the extended-length prefix,
// so that no path is cut at 260 characters (see extended_length_path.hpp). The only way to a
// path for the system, so that no call can be handed one that is not.
class SystemPath {
 public:
  // For the system call. Builds with QUILLBOX_CHECK_SYSTEM_PATHS end the process here, loudly,
  // should a path be neither prefixed nor short.
  const wchar_t* get() const;
  const std::wstring& text() const { return text_; }

  // path below this one, for a name that comes from the system or a staged file.
  SystemPath operator/(std::wstring_view name) const;

 private:
  friend std::optional<SystemPath> systemPath(std::string_view utf8);
  explicit SystemPath(std::wstring text) : text_(std::move(text)) {}

  std::wstring text_;
};

// utf8, relative ones against the working directory; nullopt when it holds a NUL byte (which
// the system would take for the end of the path) or cannot be made absolute.
std::optional<SystemPath> systemPath(std::string_view utf8);

}  // namespace quillbox::platform::windows
