#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::testing {

// Compressed test bodies, made with zlib: a gzip member (RFC 1952) and the zlib format (RFC 1950).
std::string gzipOf(std::string_view data);
std::string zlibOf(std::string_view data);

// The size gzip data (one member or several) decodes to with zlib itself, counted up to cap:
// cap + 1 means more; nullopt when zlib finds the data corrupt or cut short.
std::optional<std::size_t> gunzippedSize(std::string_view gzip, std::size_t cap);
// The same with the brotli library's own decoder.
std::optional<std::size_t> unbrotliSize(std::string_view brotli, std::size_t cap);

}  // namespace quillbox::testing
