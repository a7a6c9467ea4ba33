#include "attachments/sanitize.hpp"
#include "core/text/ascii_text.hpp"

#include <algorithm>
#include <array>

namespace quillbox::attachments {
namespace {

// The UTF-8 encodings of the White_Space characters above ASCII. UTF-8 is self-synchronising,
// so a text that begins or ends with one of these byte strings begins or ends with that
// character whatever bytes lie beyond it; anything else, invalid bytes included, stops the trim.
constexpr std::array<std::string_view, 19> kWideWhiteSpace = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool isAsciiWhiteSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The length of the White_Space character at the front (or back) of text, 0 when there is none.
template <bool kAtFront>
std::size_t whiteSpaceLength(std::string_view text) {
  if (text.empty()) return 0;
  if (isAsciiWhiteSpace(kAtFront ? text.front() : text.back())) return 1;
  auto matches = [&](std::string_view encoding) {
    return kAtFront ? text.starts_with(encoding) : text.ends_with(encoding);
  };
  for (std::string_view encoding : kWideWhiteSpace) {
    if (matches(encoding)) return encoding.size();
  }
  return 0;
}

bool isTokenByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool isTokenPunctuation(char c) {
  return c == '.' || c == '_' || c == '-';
}
bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

bool equalsIgnoringAsciiCase(std::string_view text, std::string_view upper) {
  return text.size() == upper.size() &&
         std::equal(text.begin(), text.end(), upper.begin(),
                    [](char a, char b) { return core::asciiUpper(a) == b; });
}

// The names that Windows opens as a device in any folder: also with an extension, in any
// letter case, and with spaces before the extension or at the end.
bool isWindowsDeviceName(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ')
    stem.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (equalsIgnoringAsciiCase(stem, device)) return true;
  }
  // COM and LPT with a digit or a superscript one, two or three.
  if (stem.size() < 4) return false;
  std::string_view port = stem.substr(0, 3);
  if (!equalsIgnoringAsciiCase(port, "COM") && !equalsIgnoringAsciiCase(port, "LPT")) return false;
  std::string_view number = stem.substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

// Windows drops trailing dots and spaces from the last level of a path, so the file stored for
// "report.pdf." would be report.pdf; the stored name is what Windows would make of it, so that
// replies, listings and the disk agree.
std::string_view withoutTrailingDotsAndSpaces(std::string_view name) {
  std::size_t end = name.find_last_not_of(". ");
  return name.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

// Whether Windows would take name (with no trailing dots or spaces) for a file of that name in
// the folder. A device name opens the device, and a ":" (the volume is gone by now) selects a
// stream of another file.
bool isWindowsFileName(std::string_view name) {
  if (name.empty() || name.find(':') != std::string_view::npos) return false;
  return !isWindowsDeviceName(name);
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view text) {
  while (std::size_t n = whiteSpaceLength<true>(text))
    text.remove_prefix(n);
  while (std::size_t n = whiteSpaceLength<false>(text))
    text.remove_suffix(n);
  return text;
}

std::string safePathToken(std::string_view text) {
  text = trimWhiteSpace(text);
  std::string token;
  token.reserve(std::min(text.size(), kMaxPathTokenLength + 1));
  bool inRun = false;
  for (char c : text) {
    char out;
    if (isSeparator(c)) {
      // Each separator stands for itself, so it also ends a run of other bytes.
      out = '_';
      inRun = false;
    } else if (isTokenByte(c)) {
      out = c;
      inRun = false;
    } else if (inRun) {
      continue;
    } else {
      out = '_';
      inRun = true;
    }
    if (token.empty() && isTokenPunctuation(out)) continue;  // the leading trim
    token.push_back(out);
    // A letter or digit past the cut keeps the trailing trim away from it: nothing more can
    // change the result.
    if (token.size() > kMaxPathTokenLength && !isTokenPunctuation(out)) break;
  }
  while (!token.empty() && isTokenPunctuation(token.back()))
    token.pop_back();
  if (token.size() > kMaxPathTokenLength) token.resize(kMaxPathTokenLength);
  return token;
}

std::string safeFilename(std::string_view name, PathRules rules) {
  std::string_view base = platform::baseName(trimWhiteSpace(name), rules);
  if (base.empty() || base == "." || base == "..") return {};
  // The cut counts bytes, even where it splits a multi-byte character.
  base = base.substr(0, kMaxFilenameLength);
  if (rules == PathRules::windows) {
    base = withoutTrailingDotsAndSpaces(base);
    if (!isWindowsFileName(base)) return {};
  }
  std::string safe(base);
  std::replace_if(safe.begin(), safe.end(), isSeparator, '_');
  return safe;
}

std::string attachmentFolder(std::string_view user, std::string_view session,
                             std::string_view prop) {
  constexpr char kSeparator = platform::pathSeparator();
  if constexpr (platform::kPathRules == PathRules::windows) {
    // Only a token cut at 128 bytes can end with a dot. Windows would make such a folder
    // without it; so do we, since the system is handed every path as it is and would otherwise
    // make a folder that other programs cannot open.
    user = withoutTrailingDotsAndSpaces(user);
    session = withoutTrailingDotsAndSpaces(session);
  }
  std::string folder(kStoreRoot);
  folder.reserve(folder.size() + user.size() + session.size() + prop.size() + 3);
  folder += kSeparator;
  folder += user;
  folder += kSeparator;
  folder += session;
  if constexpr (platform::kHasPropLevel) {
    if (!prop.empty()) {
      folder += kSeparator;
      folder += prop;
    }
  }
  return folder;
}

}  // namespace quillbox::attachments
