#include "hosting/file_responder.hpp"

#include <optional>

#include "core/text/http_date.hpp"
#include "hosting/byte_range.hpp"
#include "hosting/mime_sniff.hpp"

namespace quillbox::hosting {
namespace {

constexpr std::string_view kIndexFile = "index.html";

}  // namespace

FileResponder::FileResponder(FileResponderSettings settings,
                             std::shared_ptr<const MediaTypes> mediaTypes,
                             core::PeriodicTasks& tasks, CacheTimings timings)
    : settings_(settings), mediaTypes_(std::move(mediaTypes)), cache_(tasks, timings) {}

std::shared_ptr<const CachedFile> FileResponder::open(const std::string& path,
                                                      OpenOutcome& outcome) const {
  platform::FsError error;
  platform::OpenFile file = platform::OpenFile::open(path, error);
  std::optional<platform::FileStatus> status;
  if (file.isOpen()) status = file.status();
  outcome = OpenOutcome::missing;
  if (!status) return nullptr;

  std::string servedPath = path;
  if (status->kind == platform::FileKind::directory) {
    servedPath = path + "/" + std::string(kIndexFile);
    file = platform::OpenFile::open(servedPath, error);
    status.reset();
    if (file.isOpen()) status = file.status();
    if (!status || status->kind != platform::FileKind::regular) {
      outcome = OpenOutcome::forbidden;
      return nullptr;
    }
  }
  // Devices, FIFOs and sockets are not files to send.
  if (status->kind != platform::FileKind::regular) return nullptr;

  auto entry = std::make_shared<CachedFile>();
  entry->size = status->size;
  if (status->size <= kInMemoryFileLimit) {
    auto contents = std::make_shared<std::string>(static_cast<std::size_t>(status->size), '\0');
    std::size_t read = file.readAt(0, contents->data(), contents->size());
    // A file that shrank while being read is served as read: size and bytes agree.
    contents->resize(read);
    entry->size = read;
    entry->contents = std::move(contents);
  }
  if (auto known = mediaTypes_->forFileName(servedPath)) {
    entry->mediaType = std::string(*known);
  } else if (entry->contents) {
    entry->mediaType =
        std::string(sniffMediaType(std::string_view(*entry->contents).substr(0, kSniffLength)));
  } else {
    char head[kSniffLength];
    std::size_t read = file.readAt(0, head, sizeof head);
    entry->mediaType = std::string(sniffMediaType(std::string_view(head, read)));
  }
  entry->modified = status->modified;
  entry->lastModified = core::formatHttpDate(status->modified);
  entry->openedAt = std::chrono::steady_clock::now();
  entry->file = std::make_shared<const platform::OpenFile>(std::move(file));
  outcome = OpenOutcome::opened;
  return entry;
}

FileOutcome FileResponder::respond(core::RequestContext& ctx, const std::string& path,
                                   std::string_view cacheKey) const {
  std::shared_ptr<const CachedFile> entry = cache_.find(cacheKey);
  if (entry && entry->isMiss()) return FileOutcome::notFound;
  if (!entry) {
    OpenOutcome outcome;
    entry = open(path, outcome);
    if (outcome == OpenOutcome::forbidden) {
      ctx.response.reset();
      return FileOutcome::forbidden;
    }
    if (!entry) {
      cache_.rememberMiss(std::string(cacheKey));
      return FileOutcome::notFound;
    }
    // When another request got there first, its entry wins and ours closes.
    entry = cache_.insert(std::string(cacheKey), std::move(entry));
  }

  if (auto since = core::parseHttpDate(ctx.request.headers.value("If-Modified-Since"))) {
    if (entry->modified <= *since) {
      ctx.response.reset();
      ctx.response.status = 304;
      return FileOutcome::served;
    }
  }

  int status = 200;
  std::uint64_t offset = 0;
  std::uint64_t length = entry->size;
  if (settings_.byteRanges) {
    ctx.response.headers.set("Accept-Ranges", "bytes");
    std::string_view rangeHeader = ctx.request.headers.value("Range");
    if (!rangeHeader.empty()) {
      std::optional<ByteRange> range = parseByteRange(rangeHeader, entry->size);
      if (!range) {
        core::writeErrorReply(ctx, core::ErrorReply{416, "Range Not Satisfiable"},
                              core::EarlierHeaders::drop);
        return FileOutcome::served;
      }
      status = 206;
      offset = range->first;
      length = range->length();
      ctx.response.headers.set("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                    std::to_string(range->last) + "/" +
                                                    std::to_string(entry->size));
    }
  }

  ctx.response.headers.set("Last-Modified", entry->lastModified);
  if (!ctx.response.headers.get("Content-Type")) {
    ctx.response.headers.set("Content-Type", entry->mediaType);
  }
  ctx.response.status = status;
  // The connection frames the reply from the slice's length, for HEAD as well.
  ctx.response.file = core::FileSlice{entry->file, offset, length, entry->contents};
  ctx.response.body.clear();
  return FileOutcome::served;
}

}  // namespace quillbox::hosting
