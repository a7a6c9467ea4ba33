// Body decompression (gzip, zlib, brotli) and the Content-Encoding list. The first input byte
// picks the coding and the bound, the rest is the data. Properties: no crash on corrupt data;
// the output never passes the bound; the bound only decides whether a result is given, not
// which (the same result under any bound at least as large, none under a smaller one); data
// compressed here by zlib or the brotli encoder comes back exactly; and a decoded body views
// either the received bytes or its own.
#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "attachments/content_decoding.hpp"
#include "property.hpp"

namespace {

using quillbox::attachments::Coding;
using quillbox::attachments::decompress;
using quillbox::fuzz::require;
using quillbox::fuzz::within;

// Bounds small enough that a bomb in the input costs little time.
constexpr std::size_t kBounds[] = {0, 1, 100, 4096, 65536, 1 << 20};

std::string deflated(std::string_view data, bool gzip) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, gzip ? 16 + MAX_WBITS : MAX_WBITS, 8,
               Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&stream, Z_FINISH);
  require(rc == Z_STREAM_END, "zlib compresses the round-trip data");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string brotlied(std::string_view data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::string out(size ? size : 64, '\0');
  size = out.size();
  bool ok = BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                  reinterpret_cast<const uint8_t*>(data.data()), &size,
                                  reinterpret_cast<uint8_t*>(out.data()));
  require(ok, "brotli compresses the round-trip data");
  out.resize(size);
  return out;
}

void checkBound(Coding coding, std::string_view data, std::size_t bound) {
  std::optional<std::string> out = decompress(coding, data, bound);
  if (!out) return;
  require(out->size() <= bound, "the output stays within the bound");
  require(decompress(coding, data, out->size()) == out, "the exact size is bound enough");
  if (!out->empty()) {
    require(!decompress(coding, data, out->size() - 1), "one byte less is not enough");
  }
}

void checkList(std::string_view input) {
  std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return;
  std::string_view list = input.substr(0, newline);
  std::string_view body = input.substr(newline + 1);
  quillbox::attachments::DecodedBody decoded =
      quillbox::attachments::decodeContentEncoding(body, list, 65536);
  if (!decoded.readable) return;
  require(decoded.bytes.size() <= std::max<std::size_t>(65536, body.size()),
          "a decoded body stays within the bound");
  require(within(decoded.bytes, body) || decoded.bytes.data() == decoded.owned.data(),
          "a decoded body views the received bytes or its own");
  quillbox::attachments::DecodedBody copy = decoded;
  require(copy.bytes == decoded.bytes, "a copy holds the same bytes");
  require(within(copy.bytes, body) || copy.bytes.data() == copy.owned.data(),
          "a copy views the received bytes or its own");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  unsigned selector = data[0];
  Coding coding = static_cast<Coding>(selector % 3);
  std::size_t bound = kBounds[(selector / 3) % std::size(kBounds)];

  checkBound(coding, input, bound);
  checkList(input);

  // Round trips: what the packaged encoders make must decode to what went in.
  std::string compressed;
  switch (coding) {
    case Coding::gzip: compressed = deflated(input, true); break;
    case Coding::deflate: compressed = deflated(input, false); break;
    case Coding::brotli: compressed = brotlied(input); break;
  }
  require(decompress(coding, compressed, input.size()) == std::string(input),
          "compressed data comes back exactly");
  if (coding == Coding::gzip) {
    // Several gzip members in a row decode to their contents joined.
    require(decompress(coding, compressed + compressed) == std::string(input) + std::string(input),
            "gzip members in a row decode joined");
  }
  return 0;
}
