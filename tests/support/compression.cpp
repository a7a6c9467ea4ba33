#include "support/compression.hpp"

#include <zlib.h>

#include <stdexcept>

namespace quillbox::testing {
namespace {

// windowBits 16 + 15 writes a gzip member, 15 the zlib format.
std::string compress(std::string_view data, int windowBits) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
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

std::string gzipOf(std::string_view data) {
  return compress(data, 16 + MAX_WBITS);
}
std::string zlibOf(std::string_view data) {
  return compress(data, MAX_WBITS);
}

}  // namespace quillbox::testing
