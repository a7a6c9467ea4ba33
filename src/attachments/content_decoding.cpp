#include "attachments/content_decoding.hpp"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <memory>

namespace quillbox::attachments {
namespace {

// The output grows in steps so that a small body never reserves the whole limit.
constexpr std::size_t kFirstOutputSize = 16 * 1024;

// Output storage that never grows past cap bytes: the decoder writes into its free tail, and
// the caller sees the limit passed as soon as cap is reached.
class BoundedOutput {
 public:
  explicit BoundedOutput(std::size_t cap, std::size_t inputSize) : cap_(cap) {
    buffer_.resize(std::min(cap_, std::max(kFirstOutputSize, inputSize * 4)));
  }

  // Makes room for more output; false when the buffer is already at its cap.
  bool grow() {
    if (buffer_.size() >= cap_) return false;
    std::size_t next = buffer_.size() > cap_ / 2 ? cap_ : buffer_.size() * 2;
    buffer_.resize(next);
    return true;
  }

  unsigned char* freeStart() { return reinterpret_cast<unsigned char*>(buffer_.data()) + used_; }
  std::size_t freeSize() const { return buffer_.size() - used_; }
  void commit(std::size_t n) { used_ += n; }
  std::size_t used() const { return used_; }

  std::string take() && {
    buffer_.resize(used_);
    return std::move(buffer_);
  }

 private:
  std::size_t cap_;
  std::size_t used_ = 0;
  std::string buffer_;
};

// One byte more than the limit may be written, which is how passing the limit is noticed.
std::size_t capFor(std::size_t limit) {
  return limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
}

struct ZStreamEnd {
  void operator()(z_stream* stream) const { inflateEnd(stream); }
};

std::optional<std::string> inflateZlib(std::string_view data, bool gzip, std::size_t limit) {
  z_stream stream{};
  // 16 + MAX_WBITS selects the gzip wrapper, MAX_WBITS alone the zlib wrapper.
  if (inflateInit2(&stream, gzip ? 16 + MAX_WBITS : MAX_WBITS) != Z_OK) return std::nullopt;
  std::unique_ptr<z_stream, ZStreamEnd> guard(&stream);

  BoundedOutput out(capFor(limit), data.size());
  const auto* next = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t remaining = data.size();
  for (;;) {
    if (out.freeSize() == 0 && !out.grow()) return std::nullopt;
    // zlib counts in uInt; large spans are handed over in slices.
    uInt inSize = static_cast<uInt>(std::min<std::size_t>(remaining, UINT_MAX));
    uInt outSize = static_cast<uInt>(std::min<std::size_t>(out.freeSize(), UINT_MAX));
    stream.next_in = const_cast<Bytef*>(next);
    stream.avail_in = inSize;
    stream.next_out = out.freeStart();
    stream.avail_out = outSize;
    int rc = inflate(&stream, Z_NO_FLUSH);
    next += inSize - stream.avail_in;
    remaining -= inSize - stream.avail_in;
    out.commit(outSize - stream.avail_out);
    if (out.used() > limit) return std::nullopt;

    if (rc == Z_STREAM_END) {
      if (remaining == 0) break;
      // Another gzip member may follow; anything else after a stream is corrupt.
      if (!gzip || inflateReset(&stream) != Z_OK) return std::nullopt;
      continue;
    }
    if (rc == Z_BUF_ERROR) {
      // No progress: either the output is full (grow on the next round) or the input ended.
      if (stream.avail_out != 0 && remaining == 0) return std::nullopt;
      continue;
    }
    if (rc != Z_OK) return std::nullopt;
    if (remaining == 0 && stream.avail_out != 0) return std::nullopt;  // truncated stream
  }
  return std::move(out).take();
}

struct BrotliEnd {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

std::optional<std::string> inflateBrotli(std::string_view data, std::size_t limit) {
  std::unique_ptr<BrotliDecoderState, BrotliEnd> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  BoundedOutput out(capFor(limit), data.size());
  const auto* next = reinterpret_cast<const uint8_t*>(data.data());
  std::size_t remaining = data.size();
  for (;;) {
    if (out.freeSize() == 0 && !out.grow()) return std::nullopt;
    std::size_t freeBefore = out.freeSize();
    std::size_t freeAfter = freeBefore;
    uint8_t* outNext = out.freeStart();
    BrotliDecoderResult rc = BrotliDecoderDecompressStream(state.get(), &remaining, &next,
                                                           &freeAfter, &outNext, nullptr);
    out.commit(freeBefore - freeAfter);
    if (out.used() > limit) return std::nullopt;
    switch (rc) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream are corrupt data.
        if (remaining != 0) return std::nullopt;
        return std::move(out).take();
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // all input was given: truncated
      case BROTLI_DECODER_RESULT_ERROR: return std::nullopt;
    }
  }
}

std::optional<Coding> codingNamed(std::string_view name) {
  if (name == "gzip") return Coding::gzip;
  if (name == "deflate") return Coding::deflate;
  if (name == "br" || name == "brotli") return Coding::brotli;
  return std::nullopt;
}

DecodedBody unreadable() {
  DecodedBody result;
  result.readable = false;
  return result;
}

}  // namespace

std::optional<std::string> decompress(Coding coding, std::string_view data, std::size_t limit) {
  switch (coding) {
    case Coding::gzip: return inflateZlib(data, true, limit);
    case Coding::deflate: return inflateZlib(data, false, limit);
    case Coding::brotli: return inflateBrotli(data, limit);
  }
  return std::nullopt;
}

DecodedBody::DecodedBody(const DecodedBody& other)
    : readable(other.readable), owned(other.owned), bytes(other.bytes) {
  if (other.bytes.data() == other.owned.data()) bytes = owned;
}

DecodedBody::DecodedBody(DecodedBody&& other) noexcept
    : readable(other.readable), bytes(other.bytes) {
  bool viewsOwned = other.bytes.data() == other.owned.data();
  owned = std::move(other.owned);
  if (viewsOwned) bytes = owned;
}

DecodedBody& DecodedBody::operator=(const DecodedBody& other) {
  if (this != &other) *this = DecodedBody(other);
  return *this;
}

DecodedBody& DecodedBody::operator=(DecodedBody&& other) noexcept {
  if (this == &other) return *this;
  bool viewsOwned = other.bytes.data() == other.owned.data();
  readable = other.readable;
  owned = std::move(other.owned);
  bytes = viewsOwned ? std::string_view(owned) : other.bytes;
  return *this;
}

DecodedBody decodeContentEncoding(std::string_view body,
                                  std::optional<std::string_view> contentEncoding,
                                  std::size_t limit) {
  DecodedBody result;
  result.bytes = body;
  if (!contentEncoding) return result;

  std::string_view rest = *contentEncoding;
  bool first = true;
  for (;;) {
    std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    bool last = comma == std::string_view::npos;
    rest = last ? std::string_view() : rest.substr(comma + 1);
    while (!item.empty() && item.front() == ' ')
      item.remove_prefix(1);

    std::optional<Coding> coding = codingNamed(item);
    if (!coding) {
      // An unknown coding alone leaves the body as received; after known ones, their result
      // stands; leading a list, there is nothing to use.
      if (first && !last) return unreadable();
      return result;
    }
    std::optional<std::string> decoded = decompress(*coding, result.bytes, limit);
    if (!decoded) return unreadable();
    result.owned = std::move(*decoded);
    result.bytes = result.owned;
    first = false;
    if (last) return result;
  }
}

}  // namespace quillbox::attachments
