#include "attachments/form_value.hpp"

#include <optional>

#include "attachments/upload_form.hpp"
#include "core/text/url_encoding.hpp"

namespace quillbox::attachments {

std::string formValue(core::RequestContext& ctx, std::string_view key) {
  const core::Request& request = ctx.request;
  // Only a source's first occurrence counts; when it is empty the next source is asked.
  if (std::optional<std::string> v = core::firstFormValue(request.query, key); v && !v->empty())
    return std::move(*v);
  if (request.headers.value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
    if (std::optional<std::string> v = core::firstFormValue(request.body, key); v && !v->empty())
      return std::move(*v);
  }
  if (const core::MultipartForm* form = multipartFormOf(ctx)) {
    if (const core::MultipartPart* field = form->firstField(key))
      return std::string(field->content);
  }
  return {};
}

}  // namespace quillbox::attachments
