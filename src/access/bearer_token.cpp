#include "access/bearer_token.hpp"

#include "attachments/form_value.hpp"
#include "core/http/headers.hpp"

namespace quillbox::access {

std::optional<std::string> bearerTokenOf(core::RequestContext& ctx) {
  constexpr std::string_view kScheme = "Bearer";
  std::string_view header = ctx.request.headers.value("Authorization");
  if (header.size() >= kScheme.size() &&
      core::equalsIgnoreCase(header.substr(0, kScheme.size()), kScheme) &&
      (header.size() == kScheme.size() || header[kScheme.size()] == ' ')) {
    std::string_view token = header.substr(kScheme.size());
    while (!token.empty() && token.front() == ' ')
      token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ')
      token.remove_suffix(1);
    return std::string(token);
  }
  std::string field = attachments::formValue(ctx, "access_token");
  if (field.empty()) return std::nullopt;
  return field;
}

}  // namespace quillbox::access
