#include "hosting/entry_page.hpp"

#include "platform/current_directory.hpp"
#include "platform/paths.hpp"

namespace quillbox::hosting {

EntryPage::EntryPage(std::shared_ptr<const MediaTypes> mediaTypes, core::PeriodicTasks& tasks,
                     CacheTimings timings)
    : responder_(FileResponderSettings{.byteRanges = true}, std::move(mediaTypes), tasks, timings) {
}

std::string entryPagePathIn(std::string_view workingDirectory) {
  // kEntryPagePath without its leading ".".
  return std::string(platform::withoutTrailingSlashes(workingDirectory)) +
         std::string(kEntryPagePath.substr(1));
}

core::Result serveEntryPage(core::RequestContext& ctx, const EntryPage& page) {
  ctx.request.headers.remove("Accept-Encoding");
  std::string error;
  std::optional<std::string> workingDirectory = platform::currentDirectory(error);
  if (!workingDirectory) {
    return core::ErrorReply{500, "failed to determine abs file path: " + error};
  }
  // The working directory is looked up on every request, so the cache key follows it.
  std::string path = entryPagePathIn(*workingDirectory);
  switch (page.responder().respond(ctx, path, path)) {
    case FileOutcome::served: return {};
    case FileOutcome::forbidden:
      core::writeErrorReply(ctx, core::ErrorReply{403, "Directory index is forbidden"},
                            core::EarlierHeaders::drop);
      return {};
    case FileOutcome::notFound: break;
  }
  return core::ErrorReply{404, "sendfile: file " + std::string(kEntryPagePath) + " not found"};
}

}  // namespace quillbox::hosting
