#pragma once

#include <string_view>

#include "core/http/headers.hpp"

namespace quillbox::core {

// Whether a request comes from a page of another origin than the one it is sent to: it names
// an origin whose host and port are not those of its Host header. An opaque origin ("null")
// is always another one. Browsers also send Origin on many same-origin requests; those need
// nothing more to read a reply.
bool isCrossOrigin(const RequestHeaders& headers);
bool isCrossOrigin(std::string_view origin, std::string_view host);

// Lets a page of any origin read a reply that is written before the pipeline runs (a request
// the reader refused, an unknown method), so that it sees the status instead of a network
// error. Only cross-origin requests get it; every other reply stays as it was.
void letOtherOriginsReadRefusal(bool crossOrigin, ResponseHeaders& reply);

}  // namespace quillbox::core
