#include "attachments/deletion.hpp"

#include <string>

#include "attachments/request_fields.hpp"
#include "attachments/sanitize.hpp"
#include "core/http/json_reply.hpp"
#include "core/metrics/request_metrics.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace quillbox::attachments {

core::Result handleDeleteAttachment(core::RequestContext& ctx, const Durability& durability) {
  const AttachmentRef ref = resolveAttachmentRef(ctx);
  if (ref.ID.empty()) return core::ErrorReply{400, "missing field: id"};
  if (ref.Session.empty()) return core::ErrorReply{400, "missing field: session"};
  if (ref.Filename.empty()) return core::ErrorReply{400, "missing field: filename"};

  const std::string folder = attachmentFolder(ref.ID, ref.Session, ref.Prop);
  std::string path = folder;
  path += platform::pathSeparator();
  path += ref.Filename;

  bool deleted = false;
  switch (platform::removeEntry(path)) {
    case platform::FsError::none:
      deleted = true;
      core::countEvent(ctx, core::MetricEvent::attachmentsDeleted);
      break;
    case platform::FsError::notFound: break;  // already gone: nothing to report but that
    case platform::FsError::other: return core::ErrorReply{500, "cannot delete attachment"};
  }
  if (deleted && durability.flushFolder(folder) != platform::FsError::none) {
    return core::ErrorReply{500, "cannot flush the deletion to disk"};
  }

  core::JsonValue reply = core::JsonValue::object();
  reply.set("deleted", deleted);
  reply.set("file", ref.Filename);
  reply.set("ok", true);
  core::writeJsonReply(ctx, reply);
  return {};
}

}  // namespace quillbox::attachments
