#include "attachments/stale_file_sweep.hpp"

#include <optional>
#include <string_view>
#include <thread>

#include "attachments/resumable/expiry_sweep.hpp"
#include "attachments/sanitize.hpp"
#include "core/metrics/metrics_shard.hpp"
#include "platform/paths.hpp"
#include "platform/staged_name.hpp"

namespace quillbox::attachments {
namespace {

// What a step removed, in resumable uploads (0 for the other kinds).
using FolderStep = std::size_t (*)(const SweptFolder&);

// Every kind of stale file that can be left in an attachment folder has its step here.
constexpr FolderStep kFolderSteps[] = {
    [](const SweptFolder& folder) -> std::size_t {
      removeStaleStagedUploads(folder);
      return 0;
    },
    resumable::removeExpiredUploadsIn,
};

bool isOlderThanStaleAge(const std::string& path, std::time_t now) {
  std::optional<std::time_t> modified = platform::regularFileModified(path);
  return modified && now - *modified > kStaleFileAge.count();
}

// Removes the regular files of folder whose names begin with prefix and that are old enough.
void removeStaleFiles(const std::string& folder, const std::vector<platform::FolderEntry>& entries,
                      std::string_view prefix, std::time_t now) {
  for (const platform::FolderEntry& entry : entries) {
    if (entry.kind != platform::EntryKind::regular || !entry.name.starts_with(prefix)) continue;
    const std::string path = platform::joinPath(folder, entry.name);
    if (isOlderThanStaleAge(path, now)) (void)platform::removeEntry(path);
  }
}

// The sub-folders that uploads can have made: real folders named by a path token.
std::vector<std::string> storeFoldersIn(const std::string& folder,
                                        const std::vector<platform::FolderEntry>& entries) {
  std::vector<std::string> folders;
  for (const platform::FolderEntry& entry : entries) {
    if (entry.kind == platform::EntryKind::directory && safePathToken(entry.name) == entry.name) {
      folders.push_back(platform::joinPath(folder, entry.name));
    }
  }
  return folders;
}

// Visits the attachment folder at path, then its property folders; levels is how many folder
// levels below path can still be attachment folders.
void visitAttachmentFolder(const std::string& path, int levels,
                           const std::function<void(const SweptFolder&)>& visit, std::time_t now) {
  std::vector<platform::FolderEntry> entries;
  if (platform::readFolder(path, entries) != platform::FsError::none) return;
  visit(SweptFolder{path, entries, now});
  if (levels == 0) return;
  for (const std::string& below : storeFoldersIn(path, entries))
    visitAttachmentFolder(below, levels - 1, visit, now);
}

}  // namespace

void removeStaleStagedUploads(const SweptFolder& folder) {
  removeStaleFiles(folder.path, folder.entries, platform::kStagedUploadPrefix, folder.now);
}

void removeOldStagingFolder(const std::string& root, std::time_t now) {
  const std::string folder = platform::joinPath(root, ".incoming");
  std::vector<platform::FolderEntry> entries;
  if (platform::readFolder(folder, entries) != platform::FsError::none) return;
  removeStaleFiles(folder, entries, "staged-", now);
  // Refused while anything is left in it, which is then not ours to take.
  (void)platform::removeEntry(folder);
}

void forEachAttachmentFolder(const std::string& root,
                             const std::function<void(const SweptFolder&)>& visit,
                             std::time_t now) {
  std::vector<platform::FolderEntry> entries;
  if (platform::readFolder(root, entries) != platform::FsError::none) return;
  constexpr int kPropertyLevels = platform::kHasPropLevel ? 1 : 0;
  for (const std::string& user : storeFoldersIn(root, entries)) {
    std::vector<platform::FolderEntry> sessions;
    if (platform::readFolder(user, sessions) != platform::FsError::none) continue;
    for (const std::string& session : storeFoldersIn(user, sessions))
      visitAttachmentFolder(session, kPropertyLevels, visit, now);
  }
}

void sweepStaleFiles(const std::string& root, std::time_t now, core::MetricsShard* metrics) {
  removeOldStagingFolder(root, now);
  std::size_t expired = 0;
  forEachAttachmentFolder(
      root,
      [&expired](const SweptFolder& folder) {
        for (FolderStep step : kFolderSteps)
          expired += step(folder);
      },
      now);
  if (metrics && expired) metrics->count(core::MetricEvent::resumableExpired, expired);
}

void sweepStoreForever(const std::string& root, core::MetricsShard* metrics) {
  for (;;) {
    sweepStaleFiles(root, std::time(nullptr), metrics);
    std::this_thread::sleep_for(kSweepInterval);
  }
}

}  // namespace quillbox::attachments
