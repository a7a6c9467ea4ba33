#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::attachments::resumable {

// The Upload-Metadata header: pairs separated by ",", each a key, then optionally one space and
// the value in base64. Keys are non-empty, unique, and hold neither spaces nor commas. nullopt
// when the header does not have that form or a value is not base64.
std::optional<std::map<std::string, std::string>> parseUploadMetadata(std::string_view header);

// Standard base64 (RFC 4648 section 4), padding optional; nullopt for anything else.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace quillbox::attachments::resumable
