#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/http/periodic_tasks.hpp"
#include "core/http/request_context.hpp"
#include "hosting/media_types.hpp"
#include "hosting/open_file_cache.hpp"

namespace quillbox::hosting {

struct FileResponderSettings {
  // Offer "Accept-Ranges: bytes" on every served file and honour a "Range" header.
  bool byteRanges = false;
};

// What became of a request for one file. Only served leaves a reply; the caller declines or
// answers the others.
enum class FileOutcome {
  served,     // a reply: 200, 206, 304 or 416
  notFound,   // nothing to send (missing, unreadable, not a regular file); response untouched
  forbidden,  // a directory without a usable index file; the response is emptied, as for 304
};

// Fills in the reply for one file: conditional requests, optional byte ranges, the media type
// and Last-Modified, and the body as a slice of the open file. Opened files are kept in its
// own cache.
class FileResponder {
 public:
  FileResponder(FileResponderSettings settings, std::shared_ptr<const MediaTypes> mediaTypes,
                core::PeriodicTasks& tasks, CacheTimings timings = {});

  // Serves the file at path, known in the cache as cacheKey. A directory serves its
  // "index.html". Replies besides 200 and 206: 304 for a file not modified since the request's
  // date and 416 for an unsatisfiable range, both starting from an empty response.
  FileOutcome respond(core::RequestContext& ctx, const std::string& path,
                      std::string_view cacheKey) const;

 private:
  enum class OpenOutcome { opened, missing, forbidden };
  std::shared_ptr<const CachedFile> open(const std::string& path, OpenOutcome& outcome) const;

  FileResponderSettings settings_;
  std::shared_ptr<const MediaTypes> mediaTypes_;
  OpenFileCache cache_;
};

}  // namespace quillbox::hosting
