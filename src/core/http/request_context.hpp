#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/error_reply.hpp"
#include "core/http/headers.hpp"
#include "core/http/http_method.hpp"
#include "core/http/response.hpp"
#include "core/text/multipart_form.hpp"

namespace quillbox::core {

class LogBatch;
class MetricsShard;
class RouteTable;

// The request as the connection read it. Views point into buffers that the connection keeps
// until the response is written.
struct Request {
  std::string_view method;  // exactly as sent
  std::optional<Method> knownMethod;
  std::string_view target;  // the request target as sent
  std::string_view path;    // target without query string and fragment, not decoded
  std::string_view query;   // after "?", without the fragment
  std::string routingPath;  // see routingPathOf
  unsigned version = 11;    // 10 or 11
  RequestHeaders headers;
  std::string_view body;
  std::optional<MultipartForm> form;  // parsed by the reader, or on demand by a handler
  std::string_view peerAddress;       // dotted-decimal IPv4
  std::deque<std::string> ownedText;  // header values that could not be views (folded lines)
};

// One per request: the request, the response under construction and the dispatch position.
// A handler must not keep it past its return.
class RequestContext {
 public:
  Request request;
  Response response;
  // Where the request log leaves this request's line until the reply is about to be sent;
  // null: the line is written at once. Set by the connection, kept across reset().
  LogBatch* logBatch = nullptr;
  // The counters of the loop that serves the request; null: metrics are off. Set by the
  // connection, kept across reset().
  MetricsShard* metrics = nullptr;
  // The user a checked token named, for the request log; empty without one.
  std::string tokenUser;

  // Runs the next handler of the current route entry, or the first handler of the next entry
  // that is registered for the request's method and matches the routing path.
  Result next();

  // Puts the context before the first entry of its method (the dispatcher calls this).
  void beginDispatch(const RouteTable& table);
  // The name index (RouteTable::routeNames) of the last named route that ran a handler for
  // this request; -1 when none did.
  int answeringRoute() const { return answeringRoute_; }

  // Prepares the context for the next request on the same connection, keeping capacity.
  void reset();

 private:
  const RouteTable* table_ = nullptr;
  std::size_t entry_ = 0;    // index of the current entry within the method's list, plus one
  std::size_t handler_ = 0;  // index of the next handler to run within the current entry
  int answeringRoute_ = -1;
};

}  // namespace quillbox::core
