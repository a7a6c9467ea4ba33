#pragma once

#include <cstddef>

namespace quillbox::platform {

// Raises the limit of open descriptors towards wanted, as far as the system lets us.
void raiseOpenFileLimit(std::size_t wanted);

// A peer that goes away mid-reply, or a closed pipe on standard output, must fail that one
// write instead of ending the process.
void ignoreBrokenPipes();

}  // namespace quillbox::platform
