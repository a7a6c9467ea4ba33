#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/http/periodic_tasks.hpp"
#include "core/http/request_context.hpp"
#include "hosting/file_responder.hpp"
#include "hosting/media_types.hpp"

namespace quillbox::hosting {

// The front end's entry page, relative to the working directory.
inline constexpr std::string_view kEntryPagePath = "./static/index.html";

// The fallback's fixed state: a responder that offers byte ranges, with its own file cache.
class EntryPage {
 public:
  EntryPage(std::shared_ptr<const MediaTypes> mediaTypes, core::PeriodicTasks& tasks,
            CacheTimings timings = {});

  const FileResponder& responder() const { return responder_; }

 private:
  FileResponder responder_;
};

// The entry page's absolute path below the given working directory.
std::string entryPagePathIn(std::string_view workingDirectory);

// Every method and path that no earlier route answered: sends the entry page, never
// compressed, so that a single-page front end can handle its own paths. Fails with 404 when the
// page is missing and with 500 when the working directory cannot be found.
core::Result serveEntryPage(core::RequestContext& ctx, const EntryPage& page);

}  // namespace quillbox::hosting
