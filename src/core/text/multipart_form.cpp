/*
 * Looks up a form's plain fields by scanning its parts in order, comparing names exactly.
 */
#include "core/text/multipart_form.hpp"

namespace quillbox::core {

const MultipartPart* MultipartForm::firstField(std::string_view name) const {
  for (const MultipartPart& part : parts) {
    if (!part.isFile && part.name == name) return &part;
  }
  return nullptr;
}

}  // namespace quillbox::core
