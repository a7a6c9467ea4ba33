#include "attachments/download.hpp"

#include <memory>
#include <optional>
#include <string>

#include "attachments/download_headers.hpp"
#include "attachments/form_value.hpp"
#include "attachments/request_fields.hpp"
#include "attachments/sanitize.hpp"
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

}  // namespace

core::Result handleDownloadAttachment(core::RequestContext& ctx,
                                      const hosting::MediaTypes& mediaTypes) {
  const AttachmentRef ref = resolveAttachmentRef(ctx);
  if (ref.ID.empty()) return core::ErrorReply{400, "missing field: id"};
  if (ref.Session.empty()) return core::ErrorReply{400, "missing field: session"};
  if (ref.Filename.empty()) return core::ErrorReply{400, "missing field: filename"};
  const bool wantsInline = formValue(ctx, "inline") == "1";

  std::string path = attachmentFolder(ref.ID, ref.Session, ref.Prop);
  path += platform::pathSeparator();
  path += ref.Filename;

  platform::FsError error = platform::FsError::none;
  platform::FileStatus status;
  platform::OpenFile file =
      platform::openRegularFileInside(std::string(kStoreRoot), path, status, error);
  if (!file.isOpen()) {
    if (error == platform::FsError::notFound) return core::ErrorReply{404, "file not found"};
    return core::ErrorReply{500, "cannot read attachment"};
  }
  const std::uint64_t size = status.size;
  core::Request& request = ctx.request;
  core::ResponseHeaders& headers = ctx.response.headers;

  int replyStatus = 200;
  hosting::ByteRange range{0, size ? size - 1 : 0};
  if (readsConditionally(request)) {
    if (auto since = core::parseHttpDate(request.headers.value("If-Modified-Since"))) {
      if (status.modified <= *since) {
        ctx.response.status = 304;
        headers.set("Last-Modified", core::formatHttpDate(status.modified));
        ctx.response.clearBody();
        return {};
      }
    }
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
  core::FileSlice slice{std::make_shared<const platform::OpenFile>(std::move(file)), range.first,
                        length, nullptr};
  // A small file goes out with the head in one write; a larger one streams from the file.
  if (request.knownMethod != core::Method::Head && size <= hosting::kInMemoryFileLimit) {
    auto bytes = std::make_shared<std::string>(static_cast<std::size_t>(size), '\0');
    // A file that shrank meanwhile is left to the streaming send, which ends the connection.
    if (slice.file->readAt(0, bytes->data(), bytes->size()) == bytes->size()) {
      slice.contents = std::move(bytes);
    }
  }
  ctx.response.status = replyStatus;
  ctx.response.file = std::move(slice);
  ctx.response.body.clear();
  return {};
}

}  // namespace quillbox::attachments
