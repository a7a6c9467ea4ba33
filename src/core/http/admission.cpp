#include "core/http/admission.hpp"

#include <string>

#include "core/http/request_target.hpp"
#include "core/text/multipart_parser.hpp"

namespace quillbox::core {

void admitTarget(Request& request) {
  TargetParts parts = splitTarget(request.target);
  request.path = parts.path;
  request.query = parts.query;
}

Result admitBody(Request& request, bool lengthKnown) {
  if (!lengthKnown || request.body.empty() || request.headers.has("Content-Encoding")) return {};
  std::optional<std::string_view> boundary =
      multipartBoundary(request.headers.value("Content-Type"));
  if (!boundary) return {};
  std::string error;
  request.form = parseMultipart(request.body, *boundary, error);
  if (!request.form) return ErrorReply{400, "cannot read multipart/form-data body: " + error};
  return {};
}

}  // namespace quillbox::core
