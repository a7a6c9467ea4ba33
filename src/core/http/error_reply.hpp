#pragma once

#include <optional>
#include <string>
#include <utility>

namespace quillbox::core {

class RequestContext;

// The one failure value: an HTTP status and the text that becomes the whole reply body.
struct ErrorReply {
  int code = 500;
  std::string message;
};

// An ErrorReply whose message is the status text of its code (used for unreadable requests).
ErrorReply errorReplyOf(int code);

// What an error reply does with the headers earlier layers set.
enum class EarlierHeaders {
  keep,  // a failure a handler returned: the cross-origin headers, say, stay
  drop,  // a reply that replaces whatever was built so far
};

// The one rendering of a failure: its status, the plain-text content type, its message as the
// whole body.
void writeErrorReply(RequestContext& ctx, const ErrorReply& failure,
                     EarlierHeaders earlier = EarlierHeaders::keep);

// A failure that carries no status of its own: it renders as 500 with its text.
inline ErrorReply plainFailure(std::string text) {
  return ErrorReply{500, std::move(text)};
}

// What every handler and layer returns: success, or the failure it reports.
class [[nodiscard]] Result {
 public:
  Result() = default;
  Result(ErrorReply failure)
      : failure_(std::move(failure)) {}  // NOLINT: failures convert implicitly

  bool ok() const { return !failure_.has_value(); }
  const ErrorReply& failure() const { return *failure_; }

 private:
  std::optional<ErrorReply> failure_;
};

}  // namespace quillbox::core
