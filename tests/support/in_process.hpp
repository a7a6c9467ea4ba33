#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/http/request_context.hpp"
#include "core/http/route_table.hpp"

namespace quillbox::testing {

// A request run through a route table in process, without sockets: the same dispatch the
// connection uses, for unit-level checks of layers and handlers.
struct InProcessRequest {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string peer = "127.0.0.1";
};

// Owns the request's bytes for as long as the context that views them.
class InProcessExchange {
 public:
  explicit InProcessExchange(InProcessRequest request);
  InProcessExchange(const InProcessExchange&) = delete;
  InProcessExchange& operator=(const InProcessExchange&) = delete;

  // Dispatches through table and returns the context with the finished response.
  core::RequestContext& run(const core::RouteTable& table);
  core::RequestContext& context() { return ctx_; }

 private:
  InProcessRequest request_;
  core::RequestContext ctx_;
};

}  // namespace quillbox::testing
