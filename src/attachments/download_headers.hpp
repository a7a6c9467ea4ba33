#pragma once

#include <string>
#include <string_view>

namespace quillbox::attachments {

enum class Disposition { attachment, inlined };

// The Content-Disposition value for a stored file sent back under its name: the name in
// quotes, with every byte a browser could misread replaced by "_" (non-ASCII characters,
// control characters, '"', '\' and '%'), and when that changed anything, the exact name as
// well in the UTF-8 extended form (bytes that are not UTF-8 there as U+FFFD, control
// characters as "_").
std::string contentDispositionFor(Disposition disposition, std::string_view fileName);

// Whether a browser may be asked to show a file of this media type in the page instead of
// saving it: images other than SVG (which can carry script), PDF, plain text, audio and video.
bool mayShowInline(std::string_view mediaType);

}  // namespace quillbox::attachments
