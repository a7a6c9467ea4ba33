#include "support/in_process.hpp"

#include "core/http/admission.hpp"
#include "core/http/dispatch.hpp"

namespace quillbox::testing {

InProcessExchange::InProcessExchange(InProcessRequest request) : request_(std::move(request)) {
  core::Request& r = ctx_.request;
  r.method = request_.method;
  r.target = request_.target;
  for (const auto& [name, value] : request_.headers)
    r.headers.add(name, value);
  r.body = request_.body;
  r.peerAddress = request_.peer;
  core::admitTarget(r);
}

core::RequestContext& InProcessExchange::run(const core::RouteTable& table) {
  // As the connection does: a body that cannot be admitted is refused without dispatch.
  core::Result admitted = core::admitBody(ctx_.request, /*lengthKnown=*/true);
  if (!admitted.ok()) {
    core::writeErrorReply(ctx_, admitted.failure());
    return ctx_;
  }
  core::dispatch(table, ctx_);
  return ctx_;
}

}  // namespace quillbox::testing
