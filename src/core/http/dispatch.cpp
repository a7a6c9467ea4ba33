#include "core/http/dispatch.hpp"

#include "core/http/cross_origin.hpp"
#include "core/http/status_text.hpp"

namespace quillbox::core {

void writeStatusOnly(RequestContext& ctx, int status) {
  ctx.response.status = status;
  if (ctx.response.bodyLength() == 0) ctx.response.setBody(std::string(statusText(status)));
}

void dispatch(const RouteTable& table, RequestContext& ctx) {
  ctx.request.knownMethod = parseMethod(ctx.request.method);
  if (!ctx.request.knownMethod) {
    writeErrorReply(ctx, ErrorReply{400, "Invalid http method"});
    letOtherOriginsReadRefusal(isCrossOrigin(ctx.request.headers), ctx.response.headers);
    return;
  }
  ctx.request.routingPath = routingPathOf(ctx.request.path);
  ctx.beginDispatch(table);
  Result result = ctx.next();
  if (!result.ok()) writeErrorReply(ctx, result.failure());
}

}  // namespace quillbox::core
