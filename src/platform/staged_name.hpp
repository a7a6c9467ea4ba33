#pragma once

#include <string_view>

namespace quillbox::platform {

// Files that the service is still writing lie in the attachment folder beside the stored ones,
// so that putting them in place is a rename within one folder. Their names begin with a space:
// every stored name has lost its leading white space to the file-name sanitiser, so no stored
// file can have such a name and no request can address one. (A leading space is valid on
// Windows too; a trailing one would not be.)
inline constexpr char kStagedNameMark = ' ';

// The names of uploads being written: the mark, this word, then random hexadecimal digits.
inline constexpr std::string_view kStagedUploadPrefix = " staged-";

// Whether name is one of the service's working files rather than a stored file. Listings leave
// such names out.
constexpr bool isStagedName(std::string_view name) {
  return !name.empty() && name.front() == kStagedNameMark;
}

}  // namespace quillbox::platform
