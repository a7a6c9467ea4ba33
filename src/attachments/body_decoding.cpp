#include "attachments/body_decoding.hpp"

#include <optional>
#include <string>

#include "attachments/content_decoding.hpp"
#include "attachments/form_body.hpp"
#include "attachments/json_body.hpp"
#include "attachments/upload_form.hpp"
#include "attachments/xml_body.hpp"
#include "core/text/ascii_text.hpp"

namespace quillbox::attachments {

namespace {

constexpr std::string_view kUrlEncoded = "application/x-www-form-urlencoded";
constexpr std::string_view kMultipart = "multipart/form-data";

// The media type that classification looks at (see classifyContentType).
std::string classifiedType(std::string_view contentType) {
  std::string type = core::asciiLowered(contentType);
  std::size_t semicolon = type.find(';');
  std::size_t plus = type.find('+');
  if (plus < semicolon) {
    std::size_t slash = type.find('/');
    std::string suffix = type.substr(plus + 1, semicolon - (plus + 1));
    if (slash != std::string::npos) type = type.substr(0, slash + 1) + suffix;
  }
  return type.substr(0, type.find(';'));
}

AttachmentRef decodeCoded(core::RequestContext& ctx, AttachmentRef (*decode)(std::string_view)) {
  const core::HeaderField* encoding = ctx.request.headers.find("Content-Encoding");
  DecodedBody body = decodeContentEncoding(
      ctx.request.body, encoding ? std::optional(encoding->value) : std::nullopt);
  if (!body.readable) return {};
  return decode(body.bytes);
}

}  // namespace

BodyKind classifyContentType(std::string_view contentType) {
  std::string type = classifiedType(contentType);
  std::string_view t = type;
  if (t.ends_with("json")) return BodyKind::json;
  if (t.starts_with(kUrlEncoded)) return BodyKind::urlEncoded;
  if (t.starts_with(kMultipart)) return BodyKind::multipart;
  if (t.starts_with("text/xml") || t.starts_with("application/xml")) return BodyKind::xml;
  return BodyKind::none;
}

AttachmentRef decodeBody(core::RequestContext& ctx) {
  std::string_view contentType = ctx.request.headers.value("Content-Type");
  switch (classifyContentType(contentType)) {
    case BodyKind::json: return decodeCoded(ctx, decodeJsonBody);
    case BodyKind::xml: return decodeCoded(ctx, decodeXmlBody);
    // Form bodies need the type written in lower case; other spellings classify but give
    // nothing.
    case BodyKind::urlEncoded:
      if (!contentType.starts_with(kUrlEncoded)) return {};
      return decodeUrlEncodedBody(ctx.request.body);
    case BodyKind::multipart:
      if (!contentType.starts_with(kMultipart)) return {};
      if (const core::MultipartForm* form = multipartFormOf(ctx))
        return decodeMultipartFields(*form);
      return {};
    case BodyKind::none: break;
  }
  return {};
}

}  // namespace quillbox::attachments
