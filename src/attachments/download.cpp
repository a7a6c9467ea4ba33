#include "attachments/download.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "attachments/download_headers.hpp"
#include "attachments/form_value.hpp"
#include "attachments/request_fields.hpp"
#include "attachments/sanitize.hpp"
#include "core/metrics/request_metrics.hpp"
#include "core/text/http_date.hpp"
#include "hosting/byte_range.hpp"
#include "hosting/open_file_cache.hpp"
#include "platform/contained_file.hpp"
#include "platform/paths.hpp"

namespace quillbox::attachments {
namespace {

constexpr std::string_view kUnknownType = "application/octet-stream";

// Conditional and range requests are defined for GET and HEAD only; a POST always gets the
// whole file.
bool readsConditionally(const core::Request& request) {
  return request.knownMethod == core::Method::Get || request.knownMethod == core::Method::Head;
}

// An If-Range that is not the file's own modification date (another date, or an entity tag,
// which this store never hands out) means the client holds another version: send it all.
bool rangeStillFits(const core::Request& request, std::time_t modified) {
  const core::HeaderField* ifRange = request.headers.find("If-Range");
  if (!ifRange) return true;
  std::optional<std::time_t> date = core::parseHttpDate(ifRange->value);
  return date && *date == modified;
}

std::string contentRange(const hosting::ByteRange& range, std::uint64_t size) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
         std::to_string(size);
}

bool notModifiedSince(const core::Request& request, std::time_t modified) {
  if (!readsConditionally(request)) return false;
  std::optional<std::time_t> since =
      core::parseHttpDate(request.headers.value("If-Modified-Since"));
  return since && modified <= *since;
}

// The stored name's file, opened inside the store each time it is asked for.
class StoredVersion final : public VersionSource {
 public:
  explicit StoredVersion(std::string path) : path_(std::move(path)) {}

  platform::FsError open(platform::FileStatus& status) override {
    platform::FsError error = platform::FsError::none;
    file_ = platform::openRegularFileInside(std::string(kStoreRoot), path_, status, error);
    return error;
  }
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t count,
                     platform::FsError& error) const override {
    return file_.readAt(offset, buffer, count, error);
  }
  platform::OpenFile takeFile() { return std::move(file_); }

 private:
  std::string path_;
  platform::OpenFile file_;
};

}  // namespace

core::Result handleDownloadAttachment(core::RequestContext& ctx,
                                      const hosting::MediaTypes& mediaTypes,
                                      const DownloadReads& reads) {
  const AttachmentRef ref = resolveAttachmentRef(ctx);
  if (ref.ID.empty()) return core::ErrorReply{400, "missing field: id"};
  if (ref.Session.empty()) return core::ErrorReply{400, "missing field: session"};
  if (ref.Filename.empty()) return core::ErrorReply{400, "missing field: filename"};
  const bool wantsInline = formValue(ctx, "inline") == "1";

  std::string path = attachmentFolder(ref.ID, ref.Session, ref.Prop);
  path += platform::pathSeparator();
  path += ref.Filename;

  core::Request& request = ctx.request;
  StoredVersion source(std::move(path));
  VersionPlan plan;
  if (reads.wholeReads) {
    plan.attempts = kVersionAttempts;
    plan.budget = &*reads.wholeReads;
    plan.wantsBytes = [&request](const platform::FileStatus& opened) {
      return request.knownMethod != core::Method::Head && opened.size <= kWholeReadLimit &&
             !notModifiedSince(request, opened.modified);
    };
  }
  OpenedVersion version = openVersion(source, plan);
  if (version.outcome == VersionOutcome::gone) return core::ErrorReply{404, "file not found"};
  if (version.outcome == VersionOutcome::failed) {
    return core::ErrorReply{500, "cannot read attachment"};
  }
  const platform::FileStatus& status = version.status;
  const std::uint64_t size = status.size;
  core::ResponseHeaders& headers = ctx.response.headers;

  if (notModifiedSince(request, status.modified)) {
    ctx.response.status = 304;
    headers.set("Last-Modified", core::formatHttpDate(status.modified));
    ctx.response.clearBody();
    return {};
  }
  int replyStatus = 200;
  hosting::ByteRange range{0, size ? size - 1 : 0};
  if (readsConditionally(request)) {
    const core::HeaderField* rangeHeader = request.headers.find("Range");
    if (rangeHeader && rangeStillFits(request, status.modified)) {
      hosting::RangeRequest asked = hosting::readRangeHeader(rangeHeader->value, size);
      if (asked.answer == hosting::RangeAnswer::unsatisfiable) {
        headers.set("Content-Range", "bytes */" + std::to_string(size));
        return core::ErrorReply{416, "range not satisfiable"};
      }
      if (asked.answer == hosting::RangeAnswer::partial) {
        replyStatus = 206;
        range = asked.range;
        headers.set("Content-Range", contentRange(range, size));
      }
    }
  }

  const std::string_view mediaType = mediaTypes.forFileName(ref.Filename).value_or(kUnknownType);
  const Disposition disposition =
      wantsInline && mayShowInline(mediaType) ? Disposition::inlined : Disposition::attachment;
  headers.set("Content-Type", std::string(mediaType));
  headers.set("Content-Disposition", contentDispositionFor(disposition, ref.Filename));
  headers.set("X-Content-Type-Options", "nosniff");
  headers.set("Content-Security-Policy", "sandbox");
  headers.set("Accept-Ranges", "bytes");
  headers.set("Last-Modified", core::formatHttpDate(status.modified));
  // A name can be uploaded again with new content: let caches keep the file but ask first.
  headers.set("Cache-Control", "no-cache");

  const std::uint64_t length = size ? range.length() : 0;
  core::FileSlice slice{std::make_shared<const platform::OpenFile>(source.takeFile()), range.first,
                        length, std::move(version.bytes)};
  // A small file goes out with the head in one write; a larger one streams from the file.
  if (!slice.contents && request.knownMethod != core::Method::Head &&
      size <= hosting::kInMemoryFileLimit) {
    auto bytes = std::make_shared<std::string>(static_cast<std::size_t>(size), '\0');
    // A file that shrank meanwhile is left to the streaming send, which ends the connection.
    if (slice.file->readAt(0, bytes->data(), bytes->size()) == bytes->size()) {
      slice.contents = std::move(bytes);
    }
  }
  ctx.response.status = replyStatus;
  core::countEvent(ctx, core::MetricEvent::attachmentsDownloaded);
  if (request.knownMethod != core::Method::Head) {
    core::countEvent(ctx, core::MetricEvent::attachmentBytesDownloaded, length);
  }
  ctx.response.file = std::move(slice);
  ctx.response.body.clear();
  return {};
}

}  // namespace quillbox::attachments
