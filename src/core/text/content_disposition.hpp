#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillbox::core {

// The parts of a Content-Disposition value that a form needs.
struct ContentDisposition {
  std::string_view type;  // as sent; compare without regard to case
  std::optional<std::string> name;
  std::optional<std::string> filename;
};

// Parses `type *(";" parameter)`. Parameter names are compared without regard to case; a value
// is a quoted string (a backslash before a special character stands for that character, before
// any other it is kept, so Windows paths survive) or the text up to the next ";". The extended
// form `name*=charset'language'percent-encoded` (charsets utf-8, us-ascii, iso-8859-1) wins
// over the plain form; an extended value that cannot be decoded is ignored. Continuations
// (`name*0=`) are not joined. When a parameter repeats, the first counts. nullopt when the
// value is malformed.
std::optional<ContentDisposition> parseContentDisposition(std::string_view value);

}  // namespace quillbox::core
