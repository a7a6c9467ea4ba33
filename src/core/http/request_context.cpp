#include "core/http/request_context.hpp"

#include "core/http/route_table.hpp"

namespace quillbox::core {

void RequestContext::beginDispatch(const RouteTable& table) {
  table_ = &table;
  entry_ = 0;
  handler_ = 0;
  answeringRoute_ = -1;
}

Result RequestContext::next() {
  const auto& entries = table_->entriesFor(*request.knownMethod);
  // Another handler of the current entry first.
  if (entry_ > 0) {
    const Route& current = *entries[entry_ - 1];
    if (handler_ < current.handlers.size()) return current.handlers[handler_++](*this);
  }
  // Then the next matching entry of this method.
  while (entry_ < entries.size()) {
    const Route& candidate = *entries[entry_++];
    if (routeMatches(candidate, request.routingPath)) {
      handler_ = 1;
      if (candidate.nameIndex >= 0) answeringRoute_ = candidate.nameIndex;
      return candidate.handlers.front()(*this);
    }
  }
  // The table ends with a catch-all, so this is only reached by a table built without one.
  return errorReplyOf(404);
}

void RequestContext::reset() {
  request.method = {};
  request.knownMethod.reset();
  request.target = request.path = request.query = {};
  request.routingPath.clear();
  request.version = 11;
  request.headers.clear();
  request.body = {};
  request.form.reset();
  request.peerAddress = {};
  request.ownedText.clear();
  response.reset();
  tokenUser.clear();
  table_ = nullptr;
  entry_ = handler_ = 0;
  answeringRoute_ = -1;
}

}  // namespace quillbox::core
