#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs.hpp"

namespace quillbox::core {
class MetricsShard;
}

namespace quillbox::attachments {

// Working files younger than this may belong to another instance sharing the store.
inline constexpr std::chrono::seconds kStaleFileAge = std::chrono::hours(1);

// One attachment folder as a sweep step sees it.
struct SweptFolder {
  const std::string& path;
  const std::vector<platform::FolderEntry>& entries;  // in name order, links not followed
  std::time_t now;
};

// Calls visit for every attachment folder below the store root: docs/<user>/<session> and, where
// the platform has them, docs/<user>/<session>/<prop>; only real folders named by a path token.
// Folders that cannot be read are skipped.
void forEachAttachmentFolder(const std::string& root,
                             const std::function<void(const SweptFolder&)>& visit, std::time_t now);

// One pass over the store below root (the program passes "docs") that removes what killed or
// crashed processes left behind, and resumable uploads that expired: every step of the pass
// looks at every attachment folder, each step taking one kind of stale file. Whatever cannot be
// removed now is left for the next pass.
// The resumable uploads it removes are counted into metrics, when given.
void sweepStaleFiles(const std::string& root, std::time_t now,
                     core::MetricsShard* metrics = nullptr);

// How often the background pass runs; the ages it looks for are counted in hours.
inline constexpr std::chrono::minutes kSweepInterval{10};

// The background pass: sweepStaleFiles over root, then again every kSweepInterval, for the life
// of the process. Meant for a low-priority thread started once the listener is open, since a
// pass takes as long as the store is large.
[[noreturn]] void sweepStoreForever(const std::string& root, core::MetricsShard* metrics = nullptr);

// The steps, one per kind of stale file.

// Staged uploads in an attachment folder older than kStaleFileAge.
void removeStaleStagedUploads(const SweptFolder& folder);

// The staging folder root/.incoming of earlier versions: its staged files older than
// kStaleFileAge, then the folder itself once it is empty.
void removeOldStagingFolder(const std::string& root, std::time_t now);

}  // namespace quillbox::attachments
