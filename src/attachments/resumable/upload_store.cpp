#include "attachments/resumable/upload_store.hpp"

#include <charconv>

#include "attachments/resumable/tus_protocol.hpp"
#include "attachments/sanitize.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace quillbox::attachments::resumable {
namespace {

// The first line of every state file; a later format would get another.
constexpr std::string_view kStateHeading = "tus-upload 1\n";

std::optional<std::uint64_t> parseCount(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string encodeUploadState(const UploadState& state) {
  std::string text(kStateHeading);
  text += std::to_string(state.length);
  text += '\n';
  text += state.metadata;
  text += '\n';
  return text;
}

std::optional<UploadState> decodeUploadState(std::string_view text) {
  if (!text.starts_with(kStateHeading) || !text.ends_with('\n')) return std::nullopt;
  text.remove_prefix(kStateHeading.size());
  text.remove_suffix(1);
  std::size_t newline = text.find('\n');
  if (newline == std::string_view::npos) return std::nullopt;
  std::optional<std::uint64_t> length = parseCount(text.substr(0, newline));
  std::string_view metadata = text.substr(newline + 1);
  if (!length || metadata.find('\n') != std::string_view::npos) return std::nullopt;
  return UploadState{*length, std::string(metadata)};
}

UploadFiles uploadFilesOf(const UploadLocation& location) {
  UploadFiles files;
  files.folder = attachmentFolder(location.user, location.session, location.prop);
  files.statePath = platform::joinPath(files.folder, stateFileName(location.id));
  files.dataPath = platform::joinPath(files.folder, dataFileName(location.id));
  return files;
}

Opened openUpload(const UploadFiles& files, bool lock, OpenUpload& upload) {
  using platform::FsError;
  FsError failure = FsError::none;
  upload.stateFile = platform::LockedFile::open(files.statePath, failure);
  if (failure == FsError::notFound) return Opened::missing;
  if (failure != FsError::none) return Opened::failed;
  if (lock && !upload.stateFile.tryLock()) {
    // Let go at once: on Windows an open handle keeps a removed file's name in place.
    (void)upload.stateFile.close();
    return Opened::busy;
  }

  std::string text;
  // A state file that vanished under the handle (a network file system's ESTALE) is gone.
  failure = upload.stateFile.readAll(text);
  if (failure == FsError::notFound) return Opened::missing;
  if (failure != FsError::none) return Opened::failed;
  // Empty: removed by the request that held it before; unreadable: a creation cut short.
  std::optional<UploadState> state = decodeUploadState(text);
  if (!state) return Opened::missing;
  upload.state = std::move(*state);

  upload.dataFile = platform::LockedFile::open(files.dataPath, failure);
  // Also after a crash between the final rename and the removal of the state; the expiry
  // sweep takes such a state away.
  if (failure == FsError::notFound) return Opened::missing;
  if (failure != FsError::none) return Opened::failed;
  std::optional<std::uint64_t> size = upload.dataFile.size();
  std::optional<std::time_t> modified = upload.dataFile.modified();
  if (!size || !modified) {
    return platform::regularFileModified(files.dataPath) ? Opened::failed : Opened::missing;
  }
  upload.offset = *size;
  upload.lastChange = *modified;
  return Opened::ok;
}

platform::FsError createUpload(const UploadFiles& files, const UploadState& state,
                               OpenUpload& upload, const Durability& durability) {
  using platform::FsError;
  FsError failure = FsError::none;
  upload.stateFile = platform::LockedFile::create(files.statePath, failure);
  if (failure != FsError::none) return failure;
  // Nobody knows the id yet, so the lock is free; it is held so that the first chunk, sent
  // with the creation, is ordered like any other.
  if (!upload.stateFile.tryLock()) failure = FsError::other;
  if (failure == FsError::none) failure = upload.stateFile.writeAt(0, encodeUploadState(state));
  if (failure == FsError::none) failure = durability.flushData(upload.stateFile);
  if (failure == FsError::none) {
    upload.dataFile = platform::LockedFile::create(files.dataPath, failure);
  }
  if (failure == FsError::none) failure = durability.flushFolder(files.folder);
  if (failure != FsError::none) {
    discardUpload(files, upload);
    return failure;
  }
  upload.state = state;
  upload.offset = 0;
  return FsError::none;
}

platform::FsError appendChunk(OpenUpload& upload, std::string_view bytes,
                              const Durability& durability) {
  using platform::FsError;
  if (bytes.empty()) return FsError::none;
  FsError failure = upload.dataFile.writeAt(upload.offset, bytes);
  if (failure == FsError::none) failure = durability.flushData(upload.dataFile);
  if (failure != FsError::none) {
    (void)upload.dataFile.truncate(upload.offset);
    return failure;
  }
  upload.offset += bytes.size();
  return FsError::none;
}

platform::FsError completeUpload(const UploadFiles& files, OpenUpload& upload,
                                 const std::string& finalPath, const Durability& durability) {
  using platform::FsError;
  // Windows renames only files that nobody holds open.
  if (FsError failure = upload.dataFile.close(); failure != FsError::none) return failure;
  const platform::MoveWrites writes =
      durability.isOn() ? platform::MoveWrites::writeThrough : platform::MoveWrites::cached;
  if (FsError failure = platform::replaceFile(files.dataPath, finalPath, writes);
      failure != FsError::none) {
    return failure;
  }
  discardUpload(files, upload);
  // The state's removal rides on the same flush; should it be lost, the sweep takes the state.
  return durability.flushFolder(files.folder);
}

void discardUpload(const UploadFiles& files, OpenUpload& upload) {
  (void)upload.dataFile.close();
  (void)platform::removeEntry(files.dataPath);
  if (upload.stateFile.isOpen()) (void)upload.stateFile.truncate(0);
  (void)platform::removeEntry(files.statePath);
  (void)upload.stateFile.close();
}

std::time_t uploadExpiry(std::time_t lastChange) {
  return lastChange + std::chrono::seconds(kUploadLifetime).count();
}

bool uploadHasExpired(std::time_t lastChange, std::time_t now) {
  return now >= uploadExpiry(lastChange);
}

}  // namespace quillbox::attachments::resumable
