#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/http/periodic_tasks.hpp"
#include "core/http/request_context.hpp"
#include "hosting/file_responder.hpp"
#include "hosting/media_types.hpp"

namespace quillbox::hosting {

// The static route's fixed state: the root folder and a responder with its own file cache.
class StaticSite {
 public:
  StaticSite(std::string root, std::shared_ptr<const MediaTypes> mediaTypes,
             core::PeriodicTasks& tasks, CacheTimings timings = {});

  const std::string& root() const { return root_; }
  const FileResponder& responder() const { return responder_; }

 private:
  std::string root_;
  FileResponder responder_;
};

// "./static" below the working directory, without trailing separators; "./static" as it is when
// the working directory is unknown.
std::string staticRootIn(const std::optional<std::string>& workingDirectory);

// GET and HEAD on any path: sends the file of that path below the root, or passes the request
// on to the next stage when there is none (the cross-origin headers set so far stay, unless the
// path named a directory without an index). A NUL byte in the path gets 400.
core::Result serveStatic(core::RequestContext& ctx, const StaticSite& site);

}  // namespace quillbox::hosting
