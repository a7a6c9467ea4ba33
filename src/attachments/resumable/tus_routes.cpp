#include "attachments/resumable/tus_routes.hpp"

#include <charconv>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "attachments/resumable/tus_protocol.hpp"
#include "attachments/resumable/upload_location.hpp"
#include "attachments/resumable/upload_metadata.hpp"
#include "attachments/resumable/upload_store.hpp"
#include "attachments/sanitize.hpp"
#include "core/http/headers.hpp"
#include "core/metrics/store_failure.hpp"
#include "core/text/http_date.hpp"
#include "platform/fs.hpp"
#include "platform/locked_file.hpp"
#include "platform/paths.hpp"

namespace quillbox::attachments::resumable {
namespace {

using core::ErrorReply;
using core::RequestContext;
using core::Result;

// Every tus reply carries the protocol version; a request for another one is refused before
// anything else is looked at.
std::optional<ErrorReply> refuseOtherVersions(RequestContext& ctx) {
  ctx.response.headers.set("Tus-Resumable", kTusVersion);
  if (ctx.request.headers.value("Tus-Resumable") == kTusVersion) return std::nullopt;
  ctx.response.headers.set("Tus-Version", kTusVersion);
  return ErrorReply{412, "unsupported tus version"};
}

// The creation reply is where a client learns what this server supports, since the OPTIONS
// route answers every path alike.
void describeServer(RequestContext& ctx) {
  ctx.response.headers.set("Tus-Version", kTusVersion);
  ctx.response.headers.set("Tus-Extension", kTusExtensions);
  ctx.response.headers.set("Tus-Max-Size", std::to_string(kMaxUploadSize));
}

enum class Count { valid, missing, invalid, tooLarge };

// A header that holds a byte count: decimal digits only.
Count readCount(const RequestContext& ctx, std::string_view name, std::uint64_t& value) {
  const core::HeaderField* field = ctx.request.headers.find(name);
  if (field == nullptr) return Count::missing;
  std::string_view text = field->value;
  if (text.empty()) return Count::invalid;
  for (char c : text) {
    if (c < '0' || c > '9') return Count::invalid;
  }
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) return Count::tooLarge;
  return end == text.data() + text.size() ? Count::valid : Count::invalid;
}

bool isChunkContentType(const RequestContext& ctx) {
  std::string_view type = ctx.request.headers.value("Content-Type");
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
    type.remove_suffix(1);
  return core::equalsIgnoreCase(type, kChunkContentType);
}

ErrorReply wrongChunkType() {
  return ErrorReply{415, "chunks must be sent as " + std::string(kChunkContentType)};
}

// The folder levels and the final file name that the metadata gives, or the reply that refuses
// them. The file name is checked here so that a bad one fails at creation, not after the last
// chunk.
struct Destination {
  UploadLocation location;
  std::string filename;
};

std::optional<ErrorReply> destinationOf(const std::map<std::string, std::string>& metadata,
                                        Destination& destination) {
  auto valueOf = [&](const char* key) -> std::string_view {
    auto found = metadata.find(key);
    return found == metadata.end() ? std::string_view() : std::string_view(found->second);
  };
  UploadLocation& location = destination.location;
  location.user = safePathToken(valueOf("user"));
  location.session = safePathToken(valueOf("session"));
  if constexpr (platform::kHasPropLevel) location.prop = safePathToken(valueOf("prop"));
  if (location.user.empty()) return ErrorReply{400, "missing form field: user"};
  if (location.session.empty()) return ErrorReply{400, "missing form field: session"};
  std::string_view filename = valueOf("filename");
  if (filename.empty()) return ErrorReply{400, "missing form field: filename"};
  destination.filename = safeFilename(filename);
  if (destination.filename.empty()) return ErrorReply{400, "invalid filename"};
  return std::nullopt;
}

std::string finalPathOf(const UploadFiles& files, const std::string& filename) {
  return platform::joinPath(files.folder, filename);
}

// The stored name, for a reply header: a client lists the folder by it.
void reportStoredName(RequestContext& ctx, const std::string& filename) {
  ctx.response.headers.set("Upload-Stored-Name", percentEncode(filename));
}

void reportExpiry(RequestContext& ctx, std::time_t lastChange) {
  ctx.response.headers.set("Upload-Expires", core::formatHttpDate(uploadExpiry(lastChange)));
}

// The upload that a request path names, with its files; 404 for anything else below /tus/.
std::optional<ErrorReply> locate(const RequestContext& ctx, UploadFiles& files) {
  std::optional<UploadLocation> location = parseUploadUrlPath(ctx.request.path);
  if (!location) return ErrorReply{404, "unknown upload"};
  files = uploadFilesOf(*location);
  return std::nullopt;
}

// Opens the upload for a request; nullopt when it may go on.
std::optional<ErrorReply> open(const UploadFiles& files, bool lock, OpenUpload& upload) {
  switch (openUpload(files, lock, upload)) {
    case Opened::ok: return std::nullopt;
    case Opened::missing: return ErrorReply{404, "unknown upload"};
    case Opened::busy: return ErrorReply{409, "upload is busy with another request"};
    case Opened::failed: break;
  }
  return ErrorReply{500, "cannot read upload"};
}

// An upload that a request on its own path names, opened.
struct NamedUpload {
  UploadFiles files;
  OpenUpload upload;
};

// How a request on an upload's own path opens it.
struct Opening {
  bool lock = false;     // it changes the upload: one such request at a time
  bool noStore = false;  // its replies tell how far the upload got, which a cache would freeze
};

// The opening that the requests on an upload's own path share: a path below the uploads path,
// the version, the upload the path names, the request's own checks (checkRequest, a refusal or
// nullopt), then the upload opened. nullopt when the handler goes on with named; otherwise what
// it returns.
template <typename CheckRequest>
std::optional<Result> openNamedUpload(RequestContext& ctx, Opening opening, NamedUpload& named,
                                      CheckRequest checkRequest) {
  if (!isBelowUploads(ctx.request.routingPath)) return ctx.next();
  if (auto refusal = refuseOtherVersions(ctx)) return *refusal;
  if (opening.noStore) ctx.response.headers.set("Cache-Control", "no-store");
  if (auto refusal = locate(ctx, named.files)) return *refusal;
  if (std::optional<ErrorReply> refusal = checkRequest()) return *refusal;
  if (auto refusal = open(named.files, opening.lock, named.upload)) return *refusal;
  return std::nullopt;
}

std::optional<Result> openNamedUpload(RequestContext& ctx, Opening opening, NamedUpload& named) {
  return openNamedUpload(ctx, opening, named, [] { return std::optional<ErrorReply>(); });
}

// Appends the chunk and, with the last byte, moves the file to its name.
Result storeChunk(RequestContext& ctx, const UploadFiles& files, OpenUpload& upload,
                  std::string_view chunk, const std::string& filename,
                  const Durability& durability) {
  if (appendChunk(upload, chunk, durability) != platform::FsError::none) {
    core::countStoreFailure(ctx);
    return ErrorReply{500, "cannot save file " + filename};
  }
  core::countEvent(ctx, core::MetricEvent::resumableBytesReceived, chunk.size());
  ctx.response.headers.set("Upload-Offset", std::to_string(upload.offset));
  if (upload.offset < upload.state.length) {
    reportExpiry(ctx, std::time(nullptr));
    return {};
  }
  if (completeUpload(files, upload, finalPathOf(files, filename), durability) !=
      platform::FsError::none) {
    core::countStoreFailure(ctx);
    return ErrorReply{500, "cannot save file " + filename};
  }
  core::countEvent(ctx, core::MetricEvent::resumableFinished);
  core::countEvent(ctx, core::MetricEvent::attachmentsStored);
  core::countEvent(ctx, core::MetricEvent::attachmentBytesStored, upload.state.length);
  reportStoredName(ctx, filename);
  return {};
}

}  // namespace

Result handleUploadCreation(RequestContext& ctx, const Durability& durability) {
  describeServer(ctx);
  if (auto refusal = refuseOtherVersions(ctx)) return *refusal;

  std::uint64_t length = 0;
  switch (readCount(ctx, "Upload-Length", length)) {
    case Count::valid: break;
    case Count::missing: return ErrorReply{400, "missing header: upload-length"};
    case Count::invalid: return ErrorReply{400, "invalid header: upload-length"};
    case Count::tooLarge: length = UINT64_MAX; break;
  }
  if (length > kMaxUploadSize) {
    return ErrorReply{413, "upload larger than " + std::to_string(kMaxUploadSize) + " bytes"};
  }

  const std::string_view metadataText = ctx.request.headers.value("Upload-Metadata");
  std::optional<std::map<std::string, std::string>> metadata = parseUploadMetadata(metadataText);
  if (!metadata) return ErrorReply{400, "invalid header: upload-metadata"};
  Destination destination;
  if (auto refusal = destinationOf(*metadata, destination)) return *refusal;

  const std::string_view chunk = ctx.request.body;
  if (!chunk.empty() && !isChunkContentType(ctx)) return wrongChunkType();
  if (chunk.size() > length) return ErrorReply{413, "chunk goes past the upload length"};

  destination.location.id = newUploadId();
  const UploadFiles files = uploadFilesOf(destination.location);
  if (durability.createFolders(files.folder) != platform::FsError::none) {
    return ErrorReply{500, "cannot create upload directory"};
  }
  if (std::optional<std::uint64_t> space = platform::availableSpace(files.folder);
      space && *space < length) {
    core::countEvent(ctx, core::MetricEvent::storeFailedDiskFull);
    return ErrorReply{507, "not enough disk space for the upload"};
  }

  OpenUpload upload;
  if (createUpload(files, UploadState{length, std::string(metadataText)}, upload, durability) !=
      platform::FsError::none) {
    core::countStoreFailure(ctx);
    return ErrorReply{500, "cannot create upload"};
  }
  // Counted before the chunk, so that an upload finished by its creation counts as created too.
  core::countEvent(ctx, core::MetricEvent::resumableCreated);
  if (Result stored = storeChunk(ctx, files, upload, chunk, destination.filename, durability);
      !stored.ok()) {
    core::countEvent(ctx, core::MetricEvent::resumableAbandoned);
    discardUpload(files, upload);
    return stored;
  }
  ctx.response.status = 201;
  ctx.response.headers.set("Location", uploadUrlPath(destination.location));
  return {};
}

Result handleUploadOffset(RequestContext& ctx) {
  NamedUpload named;
  if (auto done = openNamedUpload(ctx, {.lock = false, .noStore = true}, named)) return *done;
  const OpenUpload& upload = named.upload;
  if (uploadHasExpired(upload.lastChange, std::time(nullptr))) {
    return ErrorReply{410, "upload expired"};
  }
  ctx.response.headers.set("Upload-Offset", std::to_string(upload.offset));
  ctx.response.headers.set("Upload-Length", std::to_string(upload.state.length));
  if (!upload.state.metadata.empty()) {
    ctx.response.headers.set("Upload-Metadata", upload.state.metadata);
  }
  reportExpiry(ctx, upload.lastChange);
  return {};
}

Result handleUploadChunk(RequestContext& ctx, const Durability& durability) {
  std::uint64_t offset = 0;
  NamedUpload named;
  auto checkChunk = [&]() -> std::optional<ErrorReply> {
    if (!isChunkContentType(ctx)) return wrongChunkType();
    switch (readCount(ctx, "Upload-Offset", offset)) {
      case Count::valid: return std::nullopt;
      case Count::missing: return ErrorReply{400, "missing header: upload-offset"};
      case Count::invalid:
      case Count::tooLarge: break;
    }
    return ErrorReply{400, "invalid header: upload-offset"};
  };
  if (auto done = openNamedUpload(ctx, {.lock = true}, named, checkChunk)) return *done;
  const UploadFiles& files = named.files;
  OpenUpload& upload = named.upload;
  if (uploadHasExpired(upload.lastChange, std::time(nullptr))) {
    core::countEvent(ctx, core::MetricEvent::resumableExpired);
    discardUpload(files, upload);
    return ErrorReply{410, "upload expired"};
  }
  if (offset != upload.offset) return ErrorReply{409, "upload offset does not match"};
  const std::string_view chunk = ctx.request.body;
  if (chunk.size() > upload.state.length - upload.offset) {
    return ErrorReply{413, "chunk goes past the upload length"};
  }
  // Checked at creation; the state file holds the same header.
  std::optional<std::map<std::string, std::string>> metadata =
      parseUploadMetadata(upload.state.metadata);
  Destination destination;
  if (!metadata || destinationOf(*metadata, destination)) {
    return ErrorReply{500, "cannot read upload"};
  }
  if (Result stored = storeChunk(ctx, files, upload, chunk, destination.filename, durability);
      !stored.ok()) {
    return stored;
  }
  ctx.response.status = 204;
  return {};
}

Result handleUploadTermination(RequestContext& ctx) {
  NamedUpload named;
  if (auto done = openNamedUpload(ctx, {.lock = true}, named)) return *done;
  core::countEvent(ctx, core::MetricEvent::resumableAbandoned);
  discardUpload(named.files, named.upload);
  ctx.response.status = 204;
  return {};
}

std::optional<std::string> creationUserOf(RequestContext& ctx) {
  std::optional<std::map<std::string, std::string>> metadata =
      parseUploadMetadata(ctx.request.headers.value("Upload-Metadata"));
  if (!metadata) return std::string();
  auto user = metadata->find("user");
  return user == metadata->end() ? std::string() : safePathToken(user->second);
}

std::optional<std::string> uploadPathUserOf(RequestContext& ctx) {
  if (!isBelowUploads(ctx.request.routingPath)) return std::nullopt;
  std::optional<UploadLocation> location = parseUploadUrlPath(ctx.request.path);
  return location ? location->user : std::string();
}

void addResumableUploadRoutes(core::RouteTable& table, const core::RouteGuard& guard,
                              const Durability& durability) {
  using core::AccessKind;
  table.add({core::Method::Post}, kUploadsPath, core::MatchKind::exact,
            core::guardedHandlers(guard, AccessKind::write, creationUserOf,
                                  [durability](RequestContext& ctx) {
                                    return handleUploadCreation(ctx, durability);
                                  }));
  table.add({core::Method::Head}, kUploadsPath, core::MatchKind::prefix,
            core::guardedHandlers(guard, AccessKind::read, uploadPathUserOf, handleUploadOffset));
  table.add({core::Method::Patch}, kUploadsPath, core::MatchKind::prefix,
            core::guardedHandlers(
                guard, AccessKind::write, uploadPathUserOf,
                [durability](RequestContext& ctx) { return handleUploadChunk(ctx, durability); }));
  table.add(
      {core::Method::Delete}, kUploadsPath, core::MatchKind::prefix,
      core::guardedHandlers(guard, AccessKind::write, uploadPathUserOf, handleUploadTermination));
}

}  // namespace quillbox::attachments::resumable
