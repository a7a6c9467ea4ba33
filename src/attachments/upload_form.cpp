#include "attachments/upload_form.hpp"

#include <memory>
#include <optional>
#include <string>

#include "attachments/content_decoding.hpp"
#include "core/text/multipart_parser.hpp"

namespace quillbox::attachments {
namespace {

std::optional<core::MultipartForm> parseRequestForm(const core::Request& request) {
  std::optional<std::string_view> boundary =
      core::multipartBoundary(request.headers.value("Content-Type"));
  if (!boundary || request.body.empty()) return std::nullopt;

  std::unique_ptr<std::string> decoded;
  std::string_view body = request.body;
  if (const core::HeaderField* encoding = request.headers.find("Content-Encoding")) {
    if (encoding->value != "gzip") return std::nullopt;
    std::optional<std::string> inflated = decompress(Coding::gzip, body);
    if (!inflated) return std::nullopt;
    decoded = std::make_unique<std::string>(std::move(*inflated));
    body = *decoded;
  }

  std::string error;
  std::optional<core::MultipartForm> form = core::parseMultipart(body, *boundary, error);
  if (form && decoded) form->ownedBody = std::move(decoded);
  return form;
}

}  // namespace

const core::MultipartForm* multipartFormOf(core::RequestContext& ctx) {
  std::optional<core::MultipartForm>& form = ctx.request.form;
  if (!form) {
    form = parseRequestForm(ctx.request);
    if (!form) {
      // An empty form marked unreadable stands for the failure, so it is found next time.
      form.emplace();
      form->unreadable = true;
    }
  }
  return form->unreadable ? nullptr : &*form;
}

}  // namespace quillbox::attachments
