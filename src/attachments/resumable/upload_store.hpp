#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "attachments/durability.hpp"
#include "attachments/resumable/upload_location.hpp"
#include "platform/locked_file.hpp"

namespace quillbox::attachments::resumable {

// What an upload's state file holds; it is written once, at creation. The bytes received so far
// are the size of the file being assembled, and its modification time is when the last chunk
// arrived, so a chunk changes one file only and nothing can disagree after a crash.
struct UploadState {
  std::uint64_t length = 0;
  std::string metadata;  // the Upload-Metadata header as sent, for HEAD and for the final name
};

std::string encodeUploadState(const UploadState& state);
std::optional<UploadState> decodeUploadState(std::string_view text);

// The paths of one upload's files.
struct UploadFiles {
  std::string folder;
  std::string statePath;
  std::string dataPath;
};
UploadFiles uploadFilesOf(const UploadLocation& location);

// An upload opened by a request. A request that changes the upload holds the state file's lock
// from opening to the end, which is what lets one of two concurrent chunks win.
struct OpenUpload {
  platform::LockedFile stateFile;
  platform::LockedFile dataFile;
  UploadState state;
  std::uint64_t offset = 0;
  std::time_t lastChange = 0;
};

enum class Opened { ok, missing, busy, failed };

// Opens both files and reads the state; with lock, refuses (busy) while another request holds
// the upload.
Opened openUpload(const UploadFiles& files, bool lock, OpenUpload& upload);

// Creates both files of a new upload, the state locked. In durable mode the state and both
// names are on the disk when it returns.
platform::FsError createUpload(const UploadFiles& files, const UploadState& state,
                               OpenUpload& upload, const Durability& durability = {});

// Writes bytes at the upload's offset and moves it on; a failed write is cut off again, so the
// offset never counts bytes that were not stored. In durable mode the bytes are on the disk
// when it returns.
platform::FsError appendChunk(OpenUpload& upload, std::string_view bytes,
                              const Durability& durability = {});

// Renames the assembled file over finalPath, then removes the state; in durable mode the
// rename is on the disk when it returns.
platform::FsError completeUpload(const UploadFiles& files, OpenUpload& upload,
                                 const std::string& finalPath, const Durability& durability = {});

// Removes both files. The state file is emptied first: a request that opened it earlier and
// takes the lock afterwards then finds no upload there.
void discardUpload(const UploadFiles& files, OpenUpload& upload);

std::time_t uploadExpiry(std::time_t lastChange);
bool uploadHasExpired(std::time_t lastChange, std::time_t now);

}  // namespace quillbox::attachments::resumable
