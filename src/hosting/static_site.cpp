#include "hosting/static_site.hpp"

#include "hosting/static_path.hpp"
#include "platform/paths.hpp"

namespace quillbox::hosting {

StaticSite::StaticSite(std::string root, std::shared_ptr<const MediaTypes> mediaTypes,
                       core::PeriodicTasks& tasks, CacheTimings timings)
    : root_(std::move(root)),
      responder_(FileResponderSettings{.byteRanges = false}, std::move(mediaTypes), tasks,
                 timings) {}

std::string staticRootIn(const std::optional<std::string>& workingDirectory) {
  if (!workingDirectory) return "./static";
  return std::string(platform::withoutTrailingSlashes(*workingDirectory)) + "/static";
}

core::Result serveStatic(core::RequestContext& ctx, const StaticSite& site) {
  std::optional<std::string> mapped = mapStaticPath(ctx.request.path);
  if (!mapped) {
    core::writeErrorReply(ctx, core::ErrorReply{400, "Are you a hacker?"},
                          core::EarlierHeaders::drop);
    return {};
  }
  if (site.responder().respond(ctx, site.root() + *mapped, *mapped) == FileOutcome::served) {
    return {};
  }
  // A missing file, and a directory without an index, are not ours: the next stage answers,
  // choosing its own content type.
  ctx.response.headers.remove("Content-Type");
  ctx.response.clearBody();
  return ctx.next();
}

}  // namespace quillbox::hosting
