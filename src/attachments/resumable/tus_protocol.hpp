#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace quillbox::attachments::resumable {

// The one protocol version spoken, and the extensions beyond the core protocol.
inline constexpr std::string_view kTusVersion = "1.0.0";
inline constexpr std::string_view kTusExtensions =
    "creation,creation-with-upload,termination,expiration";

// The largest file one resumable upload may announce. Anyone who can reach the port may start
// uploads, so one of them must not be able to claim a disk; 1 GiB covers phone videos and
// scanned documents, and the free-space check at creation guards the rest.
inline constexpr std::uint64_t kMaxUploadSize = std::uint64_t{1} << 30;

// An unfinished upload may be continued this long after its last chunk arrived.
inline constexpr std::chrono::hours kUploadLifetime{24};

// The media type of every chunk.
inline constexpr std::string_view kChunkContentType = "application/offset+octet-stream";

// Where uploads are created; each lives at a path below it.
inline constexpr std::string_view kUploadsPath = "/tus";

// The request headers that clients of the protocol send, which a page of another origin may
// send only once a preflight allows them.
inline constexpr std::string_view kTusRequestHeaders =
    "Tus-Resumable,Upload-Length,Upload-Offset,Upload-Metadata,Upload-Defer-Length,Upload-Concat,"
    "X-HTTP-Method-Override,X-Requested-With";

}  // namespace quillbox::attachments::resumable
