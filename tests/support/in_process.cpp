#include "support/in_process.hpp"

#include "core/dispatch.hpp"
#include "core/request_target.hpp"

namespace quillbox::testing {

InProcessExchange::InProcessExchange(InProcessRequest request) : request_(std::move(request)) {
  core::Request& r = ctx_.request;
  r.method = request_.method;
  r.target = request_.target;
  core::TargetParts parts = core::splitTarget(r.target);
  r.path = parts.path;
  r.query = parts.query;
  for (const auto& [name, value] : request_.headers)
    r.headers.add(name, value);
  r.body = request_.body;
  r.peerAddress = request_.peer;
}

core::RequestContext& InProcessExchange::run(const core::RouteTable& table) {
  core::dispatch(table, ctx_);
  return ctx_;
}

}  // namespace quillbox::testing
