#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace quillbox::attachments {
struct SweptFolder;
}

namespace quillbox::attachments::resumable {

// The background pass's step for one attachment folder (see stale_file_sweep.hpp): removes its
// expired uploads, as below. Returns how many.
std::size_t removeExpiredUploadsIn(const SweptFolder& folder);

// Removes the unfinished uploads below the store root docs whose last chunk came
// kUploadLifetime or longer before now, and the leftovers of uploads cut short by a crash
// (an assembling file without its state, or a state without its file) once they are as old.
// Uploads that a request holds at the moment are left for the next pass. Returns how many
// uploads it removed.
std::size_t sweepExpiredResumableUploads(const std::string& docs, std::time_t now);

// Whether the file name belongs to an unfinished upload. Such files begin with a blank like
// other staged files but live for up to kUploadLifetime, so a sweep of stale staged files
// must leave them to the sweep above.
bool isResumableUploadFile(std::string_view name);

}  // namespace quillbox::attachments::resumable
