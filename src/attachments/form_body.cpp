#include "attachments/form_body.hpp"

#include <optional>
#include <string>

#include "attachments/key_matching.hpp"
#include "core/text/url_encoding.hpp"

namespace quillbox::attachments {

AttachmentRef decodeUrlEncodedBody(std::string_view body) {
  AttachmentRef fields;
  core::forEachFormPair(body, [&](std::string& key, std::string& value) {
    if (std::optional<Member> member = memberOfKey(key))
      memberOf(fields, *member) = std::move(value);
    return true;
  });
  return fields;
}

AttachmentRef decodeMultipartFields(const core::MultipartForm& form) {
  AttachmentRef fields;
  for (const core::MultipartPart& part : form.parts) {
    if (part.isFile) continue;
    if (std::optional<Member> member = memberOfKey(part.name))
      memberOf(fields, *member) = std::string(part.content);
  }
  return fields;
}

}  // namespace quillbox::attachments
