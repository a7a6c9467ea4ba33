#pragma once

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "platform/fs.hpp"

namespace quillbox::attachments {

// Working files younger than this may belong to another instance sharing the store.
inline constexpr std::chrono::seconds kStaleFileAge = std::chrono::hours(1);

// One attachment folder as a sweep step sees it.
struct SweptFolder {
  const std::string& path;
  const std::vector<platform::FolderEntry>& entries;  // in name order, links not followed
  std::time_t now;
};

// One pass over the store below root (the program passes "docs") that removes what killed or
// crashed processes left behind: every step of the pass looks at every attachment folder, each
// step taking one kind of stale file. Folders that cannot be read are skipped; whatever cannot
// be removed now is left for the next start. Meant for a background thread after the listener
// is open: it takes as long as the store is large.
void sweepStaleFiles(const std::string& root, std::time_t now);

// The steps, one per kind of stale file.

// Staged uploads in an attachment folder older than kStaleFileAge.
void removeStaleStagedUploads(const SweptFolder& folder);

// The staging folder root/.incoming of earlier versions: its staged files older than
// kStaleFileAge, then the folder itself once it is empty.
void removeOldStagingFolder(const std::string& root, std::time_t now);

}  // namespace quillbox::attachments
