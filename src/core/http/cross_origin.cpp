#include "core/http/cross_origin.hpp"

#include <string_view>

namespace quillbox::core {

bool isCrossOrigin(const RequestHeaders& headers) {
  std::string_view origin = headers.value("Origin");
  if (origin.empty()) return false;
  std::size_t schemeEnd = origin.find("://");
  if (schemeEnd == std::string_view::npos) return true;
  return !equalsIgnoreCase(origin.substr(schemeEnd + 3), headers.value("Host"));
}

void letOtherOriginsReadRefusal(const RequestHeaders& request, ResponseHeaders& reply) {
  if (isCrossOrigin(request)) reply.set("Access-Control-Allow-Origin", "*");
}

}  // namespace quillbox::core
