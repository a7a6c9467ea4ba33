#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/http/headers.hpp"
#include "platform/open_file.hpp"

namespace quillbox::core {

// A byte range of an open file that the connection streams to the client (sendfile where the
// OS has it). Holding the shared pointer keeps the file open while it is being sent.
struct FileSlice {
  std::shared_ptr<const platform::OpenFile> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // The whole file as read when it was opened, for files small enough to keep in memory: such a
  // slice goes out from here, together with the head in one write.
  std::shared_ptr<const std::string> contents;
};

// The response under construction. The body is either bytes in memory or a file slice.
struct Response {
  int status = 200;
  ResponseHeaders headers;
  std::string body;
  std::optional<FileSlice> file;  // when set, it is the body and `body` is ignored

  std::uint64_t bodyLength() const { return file ? file->length : body.size(); }
  void setBody(std::string bytes) {
    file.reset();
    body = std::move(bytes);
  }
  void clearBody() {
    file.reset();
    body.clear();
  }
  // Back to the state a response starts in: status 200, no headers, no body.
  void reset() {
    status = 200;
    headers.clear();
    clearBody();
  }
};

}  // namespace quillbox::core
