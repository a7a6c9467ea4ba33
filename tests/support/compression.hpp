#pragma once

#include <string>
#include <string_view>

namespace quillbox::testing {

// Compressed test bodies, made with zlib: a gzip member (RFC 1952) and the zlib format (RFC 1950).
std::string gzipOf(std::string_view data);
std::string zlibOf(std::string_view data);

}  // namespace quillbox::testing
