#include "core/http/cross_origin.hpp"

#include <string_view>

namespace quillbox::core {

bool isCrossOrigin(std::string_view origin, std::string_view host) {
  if (origin.empty()) return false;
  std::size_t schemeEnd = origin.find("://");
  if (schemeEnd == std::string_view::npos) return true;
  return !equalsIgnoreCase(origin.substr(schemeEnd + 3), host);
}

bool isCrossOrigin(const RequestHeaders& headers) {
  return isCrossOrigin(headers.value("Origin"), headers.value("Host"));
}

void letOtherOriginsReadRefusal(bool crossOrigin, ResponseHeaders& reply) {
  if (crossOrigin) reply.set("Access-Control-Allow-Origin", "*");
}

}  // namespace quillbox::core
