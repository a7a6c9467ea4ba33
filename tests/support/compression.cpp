/*
 * Makes gzip and zlib bodies for tests and measures what compressed data decodes to. Both
 * measuring functions decode into one 64 KiB scratch buffer that is overwritten on each pass, so
 * only the count is kept, and they stop once it passes the cap.
 */
#include "support/compression.hpp"

#include <brotli/decode.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace quillbox::testing {
namespace {

// windowBits 16 + 15 writes a gzip member, 15 the zlib format.
std::string compress(std::string_view data, int windowBits) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete;
  // the string is cut to the real size afterwards.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}

}  // namespace

std::optional<std::size_t> gunzippedSize(std::string_view gzip, std::size_t cap) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data()));
  stream.avail_in = static_cast<uInt>(gzip.size());
  std::vector<unsigned char> scratch(1 << 16);
  std::size_t total = 0;
  int status = Z_OK;
  // The total may pass cap by at most one buffer before the loop ends, however far the input would
  // expand.
  while (total <= cap) {
    stream.next_out = scratch.data();
    stream.avail_out = static_cast<uInt>(scratch.size());
    status = inflate(&stream, Z_NO_FLUSH);
    total += scratch.size() - stream.avail_out;
    // A member has ended. With no input left the data is complete; otherwise the decoder is reset
    // and the count carries on.
    if (status == Z_STREAM_END) {
      if (stream.avail_in == 0) break;
      inflateReset(&stream);  // another member follows
      continue;
    }
    // Input that is cut short ends here: with nothing more to read, inflate reports Z_BUF_ERROR,
    // and the result is nullopt.
    if (status != Z_OK) break;
  }
  inflateEnd(&stream);
  if (total > cap) return cap + 1;
  if (status != Z_STREAM_END) return std::nullopt;
  return total;
}

std::optional<std::size_t> unbrotliSize(std::string_view brotli, std::size_t cap) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  const auto* next = reinterpret_cast<const std::uint8_t*>(brotli.data());
  std::size_t available = brotli.size();
  std::vector<std::uint8_t> scratch(1 << 16);
  std::size_t total = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // All input is offered at once, so a request for more input means the data was cut short; it
  // ends the loop and yields nullopt.
  while (total <= cap && result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* out = scratch.data();
    std::size_t room = scratch.size();
    result = BrotliDecoderDecompressStream(state, &available, &next, &room, &out, nullptr);
    total += scratch.size() - room;
  }
  BrotliDecoderDestroyInstance(state);
  if (total > cap) return cap + 1;
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return total;
}

std::string gzipOf(std::string_view data) {
  return compress(data, 16 + MAX_WBITS);
}
std::string zlibOf(std::string_view data) {
  return compress(data, MAX_WBITS);
}

}  // namespace quillbox::testing
