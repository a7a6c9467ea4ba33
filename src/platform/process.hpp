#pragma once

#include <cstddef>

namespace quillbox::platform {

// Raises the limit of open descriptors towards wanted, as far as the system lets us.
void raiseOpenFileLimit(std::size_t wanted);

}  // namespace quillbox::platform
