#include "hosting/static_site.hpp"

#include "hosting/static_path.hpp"

namespace quillbox::hosting {

StaticSite::StaticSite(std::string root, std::shared_ptr<const MediaTypes> mediaTypes,
                       core::PeriodicTasks& tasks, CacheTimings timings)
    : root_(std::move(root)),
      responder_(FileResponderSettings{.byteRanges = false}, std::move(mediaTypes), tasks,
                 timings) {}

std::string staticRootIn(const std::optional<std::string>& workingDirectory) {
  if (!workingDirectory) return "./static";
  std::string root = *workingDirectory;
  while (!root.empty() && root.back() == '/') {
    root.pop_back();
  }
  return root + "/static";
}

core::Result serveStatic(core::RequestContext& ctx, const StaticSite& site) {
  std::optional<std::string> mapped = mapStaticPath(ctx.request.path);
  if (!mapped) {
    ctx.response.reset();
    ctx.response.status = 400;
    ctx.response.headers.set("Content-Type", "text/plain; charset=utf-8");
    ctx.response.setBody("Are you a hacker?");
    return {};
  }
  site.responder().respond(ctx, site.root() + *mapped, *mapped);
  int status = ctx.response.status;
  if (status == 404 || status == 403) {
    // Not ours: leave a clean reply for the next stage.
    ctx.response.headers.remove("Content-Type");
    ctx.response.status = 200;
    ctx.response.clearBody();
    return ctx.next();
  }
  return {};
}

}  // namespace quillbox::hosting
