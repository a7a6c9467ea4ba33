#pragma once

#include "core/http/error_reply.hpp"
#include "core/http/request_context.hpp"

// What a request goes through between being read and being dispatched, on a connection and in
// the in-process harness alike.
namespace quillbox::core {

// The target split into the path and the query string that routing and handlers read.
void admitTarget(Request& request);

// A multipart body whose length was known up front, and that no content coding hides, is
// parsed before dispatch, whatever the route; one that does not parse is refused with 400.
Result admitBody(Request& request, bool lengthKnown);

}  // namespace quillbox::core
