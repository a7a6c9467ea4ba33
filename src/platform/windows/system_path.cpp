#include "platform/windows/system_path.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/current_directory.hpp"
#include "platform/extended_length_path.hpp"
#include "platform/windows/wide_text.hpp"

namespace quillbox::platform::windows {

const wchar_t* SystemPath::get() const {
#ifdef QUILLBOX_CHECK_SYSTEM_PATHS
  if (!isWholeSystemPath(std::wstring_view(text_))) {
    std::fprintf(stderr, "quillbox: a path of %zu characters without the \\\\?\\ prefix: %s\n",
                 text_.size(), utf8Text(text_).c_str());
    std::abort();
  }
#endif
  return text_.c_str();
}

SystemPath SystemPath::operator/(std::wstring_view name) const {
  std::wstring joined = text_;
  if (joined.empty() || joined.back() != L'\\') joined += L'\\';
  joined += name;
  return SystemPath(std::move(joined));
}

std::optional<SystemPath> systemPath(std::string_view utf8) {
  std::string workingDirectory;
  if (!utf8.starts_with(kExtendedLengthPrefix)) {
    std::string error;
    std::optional<std::string> current = currentDirectory(error);
    if (!current) return std::nullopt;
    workingDirectory = std::move(*current);
  }
  std::optional<std::string> extended = extendedLengthPath(utf8, workingDirectory);
  if (!extended) return std::nullopt;
  return SystemPath(wideText(*extended));
}

}  // namespace quillbox::platform::windows
