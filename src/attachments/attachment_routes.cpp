#include "attachments/attachment_routes.hpp"

#include <utility>

#include "attachments/deletion.hpp"
#include "attachments/download.hpp"
#include "attachments/listing.hpp"
#include "attachments/upload.hpp"
#include "platform/paths.hpp"

namespace quillbox::attachments {

void addAttachmentRoutes(core::RouteTable& table) {
  const core::MethodSet post{core::Method::Post};
  table.add(post, "/upload", core::MatchKind::exact, {handleUpload});
  table.add(post, "/loadattachments", core::MatchKind::exact, {handleLoadAttachments});
  if constexpr (platform::kHasPropLevel) {
    table.add(post, "/loadattachmentslist", core::MatchKind::exact, {handleLoadAttachmentsList});
  }
  table.add(post, "/deleteattachment", core::MatchKind::exact, {handleDeleteAttachment});
}

void addDownloadRoute(core::RouteTable& table, std::shared_ptr<const hosting::MediaTypes> types) {
  table.add({core::Method::Get, core::Method::Head, core::Method::Post}, "/downloadattachment",
            core::MatchKind::exact, {[types = std::move(types)](core::RequestContext& ctx) {
              return handleDownloadAttachment(ctx, *types);
            }});
}

}  // namespace quillbox::attachments
