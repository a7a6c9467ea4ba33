/*
 * Turns registered patterns and incoming paths into comparable forms, so that matching is plain
 * string comparison. Registration goes through addEntry, which stores the route once, lists it
 * under its methods and gives its name an index that routes of the same name share. Paths meant
 * for the file pool are kept apart from the routes and compared whole.
 */
#include "core/http/route_table.hpp"

#include <algorithm>

#include "core/http/console_log.hpp"
#include "core/text/ascii_text.hpp"
#include "platform/paths.hpp"

namespace quillbox::core {
std::string normalisePattern(std::string_view pattern) {
  std::string result;
  result.reserve(pattern.size() + 1);
  if (pattern.empty() || pattern.front() != '/') result.push_back('/');
  result.append(pattern);
  lowerAsciiInPlace(result);
  // Stops at one character, so "//" ends as "/" while "/Files//" ends as "/files".
  while (result.size() > 1 && result.back() == '/')
    result.pop_back();
  return result;
}

std::string routingPathOf(std::string_view requestPath) {
  std::string result(requestPath.size() > 1 ? platform::withoutTrailingSlashes(requestPath)
                                            : requestPath);
  lowerAsciiInPlace(result);
  return result;
}

bool routeMatches(const Route& route, std::string_view routingPath) {
  switch (route.kind) {
    case MatchKind::exact: return routingPath == route.pattern;
    case MatchKind::anyPath: return true;
    // The root prefix also takes routing paths that do not begin with "/", such as an empty one.
    case MatchKind::prefix: return route.pattern == "/" || routingPath.starts_with(route.pattern);
  }
  return false;
}

void RouteTable::add(MethodSet methods, std::string_view pattern, MatchKind kind,
                     std::vector<Handler> handlers, std::string_view name) {
  std::string label(name);
  // Only add() falls back to the pattern; use() hands an empty name straight to addEntry, which
  // leaves nameIndex at -1.
  if (label.empty()) label = kind == MatchKind::anyPath ? "/*" : normalisePattern(pattern);
  addEntry(methods, pattern, kind, std::move(handlers), std::move(label));
}

void RouteTable::addEntry(MethodSet methods, std::string_view pattern, MatchKind kind,
                          std::vector<Handler> handlers, std::string name) {
  // A route without handlers would pass every request on unnoticed: a mistake in the table.
  if (handlers.empty()) logFatal("route " + std::string(pattern) + " has no handler");
  auto route = std::make_unique<Route>();
  route->methods = methods;
  route->pattern = kind == MatchKind::anyPath ? std::string("/*") : normalisePattern(pattern);
  route->kind = kind;
  route->handlers = std::move(handlers);
  if (!name.empty()) {
    auto known = std::find(names_.begin(), names_.end(), name);
    // Taken before push_back, which may invalidate the iterator. With two names known, a new one
    // gets index 2, the place it is then appended to.
    route->nameIndex = static_cast<int>(known - names_.begin());
    if (known == names_.end()) names_.push_back(name);
    route->name = std::move(name);
  }
  for (std::size_t m = 0; m < kMethodCount; ++m) {
    // The raw pointer stays valid when routes_ grows, since only the owning unique_ptr moves, not
    // the Route.
    if (methods.contains(static_cast<Method>(m))) byMethod_[m].push_back(route.get());
  }
  routes_.push_back(std::move(route));
}

void RouteTable::runOnFilePool(std::string_view path) {
  filePoolPaths_.push_back(normalisePattern(path));
}

bool RouteTable::runsOnFilePool(std::string_view requestPath) const {
  // Most tables have none, and then no request pays for the routing path here.
  if (filePoolPaths_.empty()) return false;
  std::string routingPath = routingPathOf(requestPath);
  for (const std::string& path : filePoolPaths_) {
    // Both sides are lower-cased and without trailing slashes, so "/Upload/" finds "/upload", but
    // "/upload/x" does not.
    if (path == routingPath) return true;
  }
  return false;
}

}  // namespace quillbox::core
