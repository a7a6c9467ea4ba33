#pragma once

#include <string_view>

namespace quillbox::core {

// The reason phrase of a status code; empty for codes the table does not know.
std::string_view statusText(int code);

}  // namespace quillbox::core
