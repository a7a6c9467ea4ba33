#pragma once

#include <cstddef>

namespace quillbox::core {

// The length of the well-formed UTF-8 sequence at the start of p (whose first byte is not
// ASCII), or 0 when that first byte does not begin one within the available bytes. Overlong
// forms, surrogates and code points above U+10FFFF are not well-formed.
std::size_t utf8SequenceLength(const unsigned char* p, std::size_t available);

}  // namespace quillbox::core
