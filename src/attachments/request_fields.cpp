#include "attachments/request_fields.hpp"

#include <string>
#include <string_view>

#include "attachments/body_decoding.hpp"
#include "attachments/form_value.hpp"
#include "attachments/sanitize.hpp"
#include "platform/paths.hpp"

namespace quillbox::attachments {

namespace {

using Sanitizer = std::string (*)(std::string_view);

// A body value that sanitises to nothing counts as absent, so the form value takes its place.
std::string resolve(core::RequestContext& ctx, std::string_view bodyValue, std::string_view key,
                    Sanitizer sanitize) {
  std::string value = sanitize(bodyValue);
  if (value.empty()) value = sanitize(formValue(ctx, key));
  return value;
}

}  // namespace

SessionQuery resolveSessionQuery(core::RequestContext& ctx) {
  AttachmentRef body = decodeBody(ctx);
  SessionQuery q;
  q.ID = resolve(ctx, body.ID, "id", safePathToken);
  q.Session = resolve(ctx, body.Session, "session", safePathToken);
  return q;
}

AttachmentQuery resolveAttachmentQuery(core::RequestContext& ctx) {
  AttachmentRef body = decodeBody(ctx);
  AttachmentQuery q;
  q.ID = resolve(ctx, body.ID, "id", safePathToken);
  q.Session = resolve(ctx, body.Session, "session", safePathToken);
  if constexpr (platform::kHasPropLevel) q.Prop = resolve(ctx, body.Prop, "prop", safePathToken);
  return q;
}

AttachmentRef resolveAttachmentRef(core::RequestContext& ctx) {
  AttachmentRef body = decodeBody(ctx);
  AttachmentRef r;
  r.ID = resolve(ctx, body.ID, "id", safePathToken);
  r.Session = resolve(ctx, body.Session, "session", safePathToken);
  if constexpr (platform::kHasPropLevel) r.Prop = resolve(ctx, body.Prop, "prop", safePathToken);
  r.Filename = resolve(ctx, body.Filename, "filename", safeFilename);
  return r;
}

}  // namespace quillbox::attachments
