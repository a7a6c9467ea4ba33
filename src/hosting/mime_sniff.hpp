#pragma once

#include <cstddef>
#include <string_view>

namespace quillbox::hosting {

// How many leading bytes of a file the sniffer looks at.
inline constexpr std::size_t kSniffLength = 512;

// The media type of content whose type nothing else tells, judged by its first bytes (only
// the first kSniffLength count): markup, document, image, audio and video, font and archive
// signatures and byte-order marks, then text/plain for content without binary bytes and
// application/octet-stream for the rest.
std::string_view sniffMediaType(std::string_view head);

}  // namespace quillbox::hosting
