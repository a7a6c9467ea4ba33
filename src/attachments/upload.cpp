#include "attachments/upload.hpp"

#include <string>
#include <vector>

#include "attachments/atomic_file_write.hpp"
#include "attachments/form_value.hpp"
#include "attachments/sanitize.hpp"
#include "attachments/upload_form.hpp"
#include "core/http/json_reply.hpp"
#include "core/metrics/store_failure.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace quillbox::attachments {

core::Result handleUpload(core::RequestContext& ctx, const Durability& durability) {
  const core::MultipartForm* form = multipartFormOf(ctx);
  if (form == nullptr) return core::ErrorReply{400, "invalid multipart form"};

  // All three values are read before any of them is checked.
  const std::string user = safePathToken(formValue(ctx, "user"));
  const std::string session = safePathToken(formValue(ctx, "session"));
  std::string prop;
  if constexpr (platform::kHasPropLevel) prop = safePathToken(formValue(ctx, "prop"));

  if (user.empty()) return core::ErrorReply{400, "missing form field: user"};
  if (session.empty()) return core::ErrorReply{400, "missing form field: session"};

  std::vector<const core::MultipartPart*> documents;
  for (const core::MultipartPart& part : form->parts) {
    if (part.isFile && part.name == "documents") documents.push_back(&part);
  }
  if (documents.empty()) return core::ErrorReply{400, "missing files: documents"};

  const std::string folder = attachmentFolder(user, session, prop);
  if (durability.createFolders(folder) != platform::FsError::none) {
    core::countStoreFailure(ctx);
    return core::ErrorReply{500, "cannot create upload directory"};
  }

  // Files stored before a failing part stay stored; the reply then only names the failure.
  std::vector<std::string> stored;
  stored.reserve(documents.size());
  for (const core::MultipartPart* part : documents) {
    std::string name = safeFilename(part->filename);
    if (name.empty()) return core::ErrorReply{400, "invalid filename"};
    if (writeFileAtomically(folder, name, part->content, durability) != platform::FsError::none) {
      core::countStoreFailure(ctx);
      return core::ErrorReply{500, "cannot save file " + name};
    }
    core::countEvent(ctx, core::MetricEvent::attachmentsStored);
    core::countEvent(ctx, core::MetricEvent::attachmentBytesStored, part->content.size());
    stored.push_back(std::move(name));
  }
  // One flush for all the names, shared with concurrent uploads into the folder.
  if (durability.flushFolder(folder) != platform::FsError::none) {
    core::countStoreFailure(ctx);
    return core::ErrorReply{500, "cannot flush the upload directory to disk"};
  }

  core::JsonValue reply = core::JsonValue::object();
  reply.set("files", core::JsonValue::stringArray(std::move(stored)));
  reply.set("ok", true);
  core::writeJsonReply(ctx, reply);
  return {};
}

}  // namespace quillbox::attachments
