#pragma once

#include <string>
#include <string_view>

#include "core/http/response.hpp"

namespace quillbox::core {

// How the response to one request is framed on the wire.
struct Framing {
  bool headRequest = false;      // the body is not sent, Content-Length still is
  bool close = false;            // "Connection: close", and the connection ends after it
  bool keepAliveHeader = false;  // an HTTP/1.0 client asked to keep the connection open
};

// Whether a status is sent without body and without Content-Length (1xx, 204, 304).
bool statusHasNoBody(int status);

// Appends the status line (always "HTTP/1.1") and the header block of response to out, with
// the Date value, the default content type for a non-empty body that has none, Content-Length
// and Connection as framing says. Returns whether the body follows on the wire.
bool appendResponseHead(std::string& out, const Response& response, const Framing& framing,
                        std::string_view date);

// The bare reply to a connection accepted beyond the connection limit.
std::string overloadReply(std::string_view date);

}  // namespace quillbox::core
