#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/http/headers.hpp"
#include "core/http/request_context.hpp"
#include "core/http/route_table.hpp"

namespace quillbox::core {

// The open cross-origin policy: every origin may read every reply; preflights are answered
// with fixed allow-all lists and never reach a route. Read-only once prepared.
class CorsPolicy {
 public:
  CorsPolicy();

  // Preflights for prefix (a routing path) and the paths below it also allow these request
  // headers (comma-separated), which the protocol spoken there needs.
  void allowRequestHeadersBelow(std::string_view prefix, std::string_view headers);

  const std::string& allowedMethods() const { return allowedMethods_; }
  // The request headers a preflight for that routing path is allowed to ask for.
  const std::string& allowedHeadersFor(std::string_view routingPath) const;

 private:
  struct PathHeaders {
    std::string prefix;
    std::string allowed;
  };

  std::string allowedMethods_;
  std::string allowedHeaders_;
  std::vector<PathHeaders> belowPaths_;
};

// Adds a name to the reply's Vary header unless it is already listed there.
void addToVary(ResponseHeaders& headers, std::string_view name);

// The pipeline layer: marks cross-origin replies readable, answers preflights itself with
// 204 and an empty body, and otherwise returns what the rest of the pipeline returns.
Result applyCorsPolicy(const CorsPolicy& policy, RequestContext& ctx);

// The layer bound to one prepared policy, for the route table.
Handler corsLayer(CorsPolicy policy);

}  // namespace quillbox::core
