#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::attachments {

// The most bytes a compressed body may grow to, after each coding of its list. Past it the
// body counts as unreadable; decompression stops there, so a bomb costs bounded memory and time.
inline constexpr std::size_t kDecodedBodyLimit = 16 * 1024 * 1024;

enum class Coding { gzip, deflate, brotli };

// Decompresses data of one coding: gzip (one member or several in a row), "deflate" in the
// zlib format, or brotli. nullopt when the data is corrupt, truncated, followed by bytes that
// belong to no stream, or decodes to more than limit bytes.
std::optional<std::string> decompress(Coding coding, std::string_view data,
                                      std::size_t limit = kDecodedBodyLimit);

// A body after content decoding: either the received bytes (a view) or decoded bytes (owned).
// Copies and moves keep bytes pointing into their own owned text.
struct DecodedBody {
  bool readable = true;  // false: a coding failed, the bound was passed, or the list gave nothing
  std::string owned;
  std::string_view bytes;  // the decoded body; points into owned or into the received body

  DecodedBody() = default;
  DecodedBody(const DecodedBody& other);
  DecodedBody(DecodedBody&& other) noexcept;
  DecodedBody& operator=(const DecodedBody& other);
  DecodedBody& operator=(DecodedBody&& other) noexcept;
};

// The Content-Encoding list rules for JSON and XML bodies: items split at "," with leading
// spaces removed, applied in order ("gzip", "deflate", "br" or "brotli", compared exactly).
// An unknown item ends decoding: as the only item, the body is used as received; otherwise the
// result of the items before it is used (nothing when it comes first). contentEncoding is
// nullopt when the request has no Content-Encoding header. limit bounds every stage's output.
DecodedBody decodeContentEncoding(std::string_view body,
                                  std::optional<std::string_view> contentEncoding,
                                  std::size_t limit = kDecodedBodyLimit);

}  // namespace quillbox::attachments
