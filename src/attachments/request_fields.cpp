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

// The three records share their members' names and rules; each fills the members it has.
template <typename Record>
Record resolveRecord(core::RequestContext& ctx) {
  AttachmentRef body = decodeBody(ctx);
  Record record;
  record.ID = resolve(ctx, body.ID, "id", safePathToken);
  record.Session = resolve(ctx, body.Session, "session", safePathToken);
  if constexpr (requires { record.Prop; } && platform::kHasPropLevel) {
    record.Prop = resolve(ctx, body.Prop, "prop", safePathToken);
  }
  if constexpr (requires { record.Filename; }) {
    record.Filename = resolve(ctx, body.Filename, "filename", safeFilename);
  }
  return record;
}

}  // namespace

SessionQuery resolveSessionQuery(core::RequestContext& ctx) {
  return resolveRecord<SessionQuery>(ctx);
}

AttachmentQuery resolveAttachmentQuery(core::RequestContext& ctx) {
  return resolveRecord<AttachmentQuery>(ctx);
}

AttachmentRef resolveAttachmentRef(core::RequestContext& ctx) {
  return resolveRecord<AttachmentRef>(ctx);
}

}  // namespace quillbox::attachments
