#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include "core/periodic_tasks.hpp"

namespace quillbox::attachments::resumable {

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

// How often the sweep runs; expiry is counted in hours, so this is precise enough.
inline constexpr std::chrono::minutes kExpirySweepInterval{10};

// Runs the sweep over "docs" every kExpirySweepInterval.
void addResumableUploadSweep(core::PeriodicTasks& tasks);

}  // namespace quillbox::attachments::resumable
