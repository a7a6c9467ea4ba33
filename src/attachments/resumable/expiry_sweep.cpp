#include "attachments/resumable/expiry_sweep.hpp"

#include <optional>
#include <set>
#include <vector>

#include "attachments/resumable/upload_location.hpp"
#include "attachments/resumable/upload_store.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace quillbox::attachments::resumable {
namespace {

using platform::EntryKind;
using platform::FolderEntry;

// Folder levels are path tokens; anything else (staging folders, stray names) is not a level.
bool isLevel(const FolderEntry& entry) {
  return entry.kind == EntryKind::directory && !entry.name.empty() && entry.name[0] != ' ' &&
         entry.name[0] != '.';
}

std::size_t sweepFolder(const std::string& folder, const std::vector<FolderEntry>& entries,
                        std::time_t now) {
  std::set<std::string> states;
  std::set<std::string> data;
  for (const FolderEntry& entry : entries) {
    bool isState = false;
    if (entry.kind != EntryKind::regular) continue;
    if (std::optional<std::string> id = uploadIdOfFileName(entry.name, isState)) {
      (isState ? states : data).insert(std::move(*id));
    }
  }

  std::size_t removed = 0;
  for (const std::string& id : states) {
    UploadFiles files{folder, platform::joinPath(folder, stateFileName(id)),
                      platform::joinPath(folder, dataFileName(id))};
    OpenUpload upload;
    switch (openUpload(files, true, upload)) {
      case Opened::ok:
        if (!uploadHasExpired(upload.lastChange, now)) continue;
        discardUpload(files, upload);
        ++removed;
        break;
      case Opened::missing: {
        // A state without its file, or one cut short while it was written.
        std::optional<std::time_t> modified = platform::regularFileModified(files.statePath);
        if (modified && uploadHasExpired(*modified, now)) {
          discardUpload(files, upload);
          ++removed;
        }
        break;
      }
      case Opened::busy:
      case Opened::failed: break;
    }
    data.erase(id);
  }
  // Assembling files whose state never got written.
  for (const std::string& id : data) {
    const std::string path = platform::joinPath(folder, dataFileName(id));
    std::optional<std::time_t> modified = platform::regularFileModified(path);
    if (modified && uploadHasExpired(*modified, now)) {
      (void)platform::removeEntry(path);
      ++removed;
    }
  }
  return removed;
}

// Levels below the store root: 1 user, 2 session, 3 property. Uploads live in session folders
// and, where the platform has them, property folders.
constexpr int kSessionDepth = 2;
constexpr int kDeepestLevel = platform::kHasPropLevel ? 3 : 2;

std::size_t sweepTree(const std::string& folder, int depth, std::time_t now) {
  std::vector<FolderEntry> entries;
  if (platform::readFolder(folder, entries) != platform::FsError::none) return 0;
  std::size_t removed = depth >= kSessionDepth ? sweepFolder(folder, entries, now) : 0;
  if (depth == kDeepestLevel) return removed;
  for (const FolderEntry& entry : entries) {
    if (isLevel(entry))
      removed += sweepTree(platform::joinPath(folder, entry.name), depth + 1, now);
  }
  return removed;
}

}  // namespace

std::size_t sweepExpiredResumableUploads(const std::string& docs, std::time_t now) {
  return sweepTree(docs, 0, now);
}

bool isResumableUploadFile(std::string_view name) {
  bool isState = false;
  return uploadIdOfFileName(name, isState).has_value();
}

void addResumableUploadSweep(core::PeriodicTasks& tasks) {
  tasks.every(kExpirySweepInterval,
              [] { (void)sweepExpiredResumableUploads("docs", std::time(nullptr)); });
}

}  // namespace quillbox::attachments::resumable
