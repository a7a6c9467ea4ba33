#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillbox::core {

// What a peer can observe of the server itself. Fixed; only the port comes from outside.
struct ServerSettings {
  static constexpr std::string_view kDefaultPort = "8082";
  static constexpr std::uint64_t kBodyLimit = 4 * 1024 * 1024;
  // The request line and every header line, blank line included, fit in one read buffer.
  static constexpr std::size_t kHeadLimit = 4096;
  static constexpr std::size_t kReadBufferSize = 4096;
  static constexpr std::size_t kMaxConnections = 262144;
  static constexpr std::string_view kDefaultContentType = "text/plain; charset=utf-8";
};

}  // namespace quillbox::core
