#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillbox::testing {

// One response as it came off the wire.
struct HttpResponse {
  std::string version;
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // in wire order
  std::string body;

  // The first header of that name (case-insensitive), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t headerCount(std::string_view name) const;
};

// A plain TCP connection to 127.0.0.1 that speaks raw bytes; every read has a time limit so a
// broken server fails the test instead of hanging it.
class RawConnection {
 public:
  explicit RawConnection(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  void send(std::string_view bytes);
  void shutdownWrite();
  // Reads one response. noBody: the request was HEAD (framing headers but no body follows).
  HttpResponse readResponse(bool noBody = false);
  // Everything until the peer closes (or the time limit passes).
  std::string readAll();
  // True when the peer closes the connection (EOF or reset) within the time limit, with no
  // further bytes arriving.
  bool peerClosed();
  int fd() const { return fd_; }

 private:
  bool fill();  // reads more into buffer_; false on EOF, error or time-out
  std::string readLine();

  int fd_ = -1;
  std::chrono::milliseconds timeout_;
  std::string buffer_;
};

// Sends one request on a fresh connection and reads one response.
HttpResponse exchange(int port, std::string_view request, bool noBody = false);

// Parses a complete raw response text (used on bytes captured by other means).
HttpResponse parseResponse(std::string_view raw, bool noBody = false);

}  // namespace quillbox::testing
