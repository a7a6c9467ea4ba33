#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/error_reply.hpp"
#include "core/http/http_method.hpp"

namespace quillbox::core {

class RequestContext;

// A handler reads the request, may set the response, and returns success or a failure.
using Handler = std::function<Result(RequestContext&)>;

enum class MatchKind { exact, anyPath, prefix };

struct Route {
  MethodSet methods;
  std::string pattern;  // normalised at registration
  MatchKind kind = MatchKind::exact;
  std::vector<Handler> handlers;
  // The route's label in the metrics: fixed at registration, so the label set stays bounded.
  // Empty for layers, which pass every request on.
  std::string name{};
  int nameIndex = -1;  // position of name in RouteTable::routeNames(), -1 without one
};

// Registration-time form of a pattern: "/" for empty, leading "/" added, ASCII lower-cased,
// trailing "/" removed when longer than one character.
std::string normalisePattern(std::string_view pattern);
// Lower-cases ASCII letters; when longer than one character, drops every trailing "/".
std::string routingPathOf(std::string_view requestPath);
bool routeMatches(const Route& route, std::string_view routingPath);

// The route entries, per method in registration order. Read-only once the server listens.
class RouteTable {
 public:
  // The route is named by its pattern unless given a name.
  void add(MethodSet methods, std::string_view pattern, MatchKind kind,
           std::vector<Handler> handlers, std::string_view name = {});
  // Middleware and prefix routes: prefix entries, unnamed unless they answer requests
  // themselves.
  void use(MethodSet methods, std::string_view pattern, Handler handler,
           std::string_view name = {}) {
    addEntry(methods, pattern, MatchKind::prefix, {std::move(handler)}, std::string(name));
  }

  // The distinct route names, in order of registration.
  const std::vector<std::string>& routeNames() const { return names_; }

  const std::vector<const Route*>& entriesFor(Method method) const {
    return byMethod_[static_cast<std::size_t>(method)];
  }

  // Requests for this path (as a routing path, whatever the method) may wait on the disk for
  // longer than an event loop may stall, so the server runs them on its file pool, as it does
  // every request that changes the store.
  void runOnFilePool(std::string_view path);
  bool runsOnFilePool(std::string_view requestPath) const;

 private:
  void addEntry(MethodSet methods, std::string_view pattern, MatchKind kind,
                std::vector<Handler> handlers, std::string name);

  std::vector<std::unique_ptr<Route>> routes_;
  std::vector<std::string> names_;
  std::array<std::vector<const Route*>, kMethodCount> byMethod_;
  std::vector<std::string> filePoolPaths_;
};

}  // namespace quillbox::core
