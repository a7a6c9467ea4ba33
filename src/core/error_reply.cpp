#include "core/error_reply.hpp"

#include "core/status_text.hpp"

namespace quillbox::core {

ErrorReply errorReplyOf(int code) {
  return ErrorReply{code, std::string(statusText(code))};
}

}  // namespace quillbox::core
