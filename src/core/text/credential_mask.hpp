#pragma once

#include <string>
#include <string_view>

namespace quillbox::core {

// The bytes of a request head with every credential it may carry replaced by "***": the value of
// each Authorization and Proxy-Authorization field (up to the line's end), and the value of each
// access_token pair of the query (up to the next "&", blank or line end). Everything else stays.
std::string withCredentialsMasked(std::string_view head);

}  // namespace quillbox::core
