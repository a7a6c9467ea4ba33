#pragma once

#include "core/http/request_context.hpp"
#include "core/http/route_table.hpp"

namespace quillbox::core {

// Runs one fully read request through the table and leaves the response in the context.
// Unknown methods get 400 "Invalid http method" without any layer running.
void dispatch(const RouteTable& table, RequestContext& ctx);

// Sets the status and, when the body is still empty, the status text as the body.
void writeStatusOnly(RequestContext& ctx, int status);

}  // namespace quillbox::core
