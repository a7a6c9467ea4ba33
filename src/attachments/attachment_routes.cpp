#include "attachments/attachment_routes.hpp"

#include <utility>

#include "attachments/deletion.hpp"
#include "attachments/download.hpp"
#include "attachments/listing.hpp"
#include "attachments/request_user.hpp"
#include "attachments/sanitize.hpp"
#include "attachments/upload.hpp"
#include "core/http/console_log.hpp"
#include "platform/paths.hpp"
#include "platform/vanishing_files.hpp"

namespace quillbox::attachments {

void addAttachmentRoutes(core::RouteTable& table, const core::RouteGuard& guard,
                         const Durability& durability) {
  using core::AccessKind;
  using core::guardedHandlers;
  const core::MethodSet post{core::Method::Post};
  table.add(post, "/upload", core::MatchKind::exact,
            guardedHandlers(
                guard, AccessKind::write, uploadUserOf,
                [durability](core::RequestContext& ctx) { return handleUpload(ctx, durability); }));
  table.add(post, "/loadattachments", core::MatchKind::exact,
            guardedHandlers(guard, AccessKind::read, requestedUserOf, handleLoadAttachments));
  if constexpr (platform::kHasPropLevel) {
    table.add(post, "/loadattachmentslist", core::MatchKind::exact,
              guardedHandlers(guard, AccessKind::read, requestedUserOf, handleLoadAttachmentsList));
  }
  table.add(post, "/deleteattachment", core::MatchKind::exact,
            guardedHandlers(guard, AccessKind::write, requestedUserOf,
                            [durability](core::RequestContext& ctx) {
                              return handleDeleteAttachment(ctx, durability);
                            }));
}

void addDownloadRoute(core::RouteTable& table, std::shared_ptr<const hosting::MediaTypes> types,
                      const core::RouteGuard& guard) {
  auto reads = std::make_shared<DownloadReads>();
  // Asked once: the store is one folder, and the answer costs a system call or a few.
  if (platform::openFilesCanVanish(std::string(kStoreRoot))) {
    reads->wholeReads.emplace(kWholeReadBudget);
    core::writeStderrLine(
        "docs is on a network or FUSE file system: downloads of files up to 4 MiB are read whole "
        "before they are sent");
    // Reading a file whole there takes as long as the network does: not on an event loop.
    table.runOnFilePool("/downloadattachment");
  }
  table.add({core::Method::Get, core::Method::Head, core::Method::Post}, "/downloadattachment",
            core::MatchKind::exact,
            core::guardedHandlers(
                guard, core::AccessKind::read, requestedUserOf,
                [types = std::move(types), reads = std::move(reads)](core::RequestContext& ctx) {
                  return handleDownloadAttachment(ctx, *types, *reads);
                }));
}

}  // namespace quillbox::attachments
