#include "attachments/resumable/expiry_sweep.hpp"

#include <optional>
#include <set>
#include <vector>

#include "attachments/resumable/upload_location.hpp"
#include "attachments/resumable/upload_store.hpp"
#include "attachments/stale_file_sweep.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace quillbox::attachments::resumable {
namespace {

using platform::EntryKind;
using platform::FolderEntry;

std::size_t removeExpiredIn(const std::string& folder, const std::vector<FolderEntry>& entries,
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

}  // namespace

std::size_t removeExpiredUploadsIn(const SweptFolder& folder) {
  return removeExpiredIn(folder.path, folder.entries, folder.now);
}

std::size_t sweepExpiredResumableUploads(const std::string& docs, std::time_t now) {
  std::size_t removed = 0;
  forEachAttachmentFolder(
      docs, [&removed](const SweptFolder& folder) { removed += removeExpiredUploadsIn(folder); },
      now);
  return removed;
}

bool isResumableUploadFile(std::string_view name) {
  bool isState = false;
  return uploadIdOfFileName(name, isState).has_value();
}

}  // namespace quillbox::attachments::resumable
