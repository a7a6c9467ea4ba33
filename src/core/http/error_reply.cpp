#include "core/http/error_reply.hpp"

#include "core/http/request_context.hpp"
#include "core/http/server_settings.hpp"
#include "core/http/status_text.hpp"

namespace quillbox::core {

void writeErrorReply(RequestContext& ctx, const ErrorReply& failure, EarlierHeaders earlier) {
  if (earlier == EarlierHeaders::drop) ctx.response.reset();
  ctx.response.status = failure.code;
  ctx.response.headers.set("Content-Type", ServerSettings::kDefaultContentType);
  ctx.response.setBody(failure.message);
}

ErrorReply errorReplyOf(int code) {
  return ErrorReply{code, std::string(statusText(code))};
}

}  // namespace quillbox::core
