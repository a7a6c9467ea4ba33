#include "support/raw_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/stream_socket.hpp"

namespace quillbox::testing {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::size_t HttpResponse::headerCount(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& h : headers)
    count += iequals(h.first, name) ? 1 : 0;
  return count;
}

RawConnection::RawConnection(int port, std::chrono::milliseconds timeout) : timeout_(timeout) {
  fd_ = openStreamSocket();
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("connect failed");
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

void RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), kNoSignalFlag);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("send failed");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void RawConnection::shutdownWrite() {
  ::shutdown(fd_, SHUT_WR);
}

bool RawConnection::fill() {
  pollfd p{fd_, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(timeout_.count()));
  if (ready <= 0) return false;
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::string RawConnection::readLine() {
  for (;;) {
    std::size_t eol = buffer_.find("\r\n");
    if (eol != std::string::npos) {
      std::string line = buffer_.substr(0, eol);
      buffer_.erase(0, eol + 2);
      return line;
    }
    if (!fill()) throw std::runtime_error("connection ended inside a response head");
  }
}

HttpResponse RawConnection::readResponse(bool noBody) {
  HttpResponse response;
  std::string statusLine = readLine();
  std::size_t sp1 = statusLine.find(' ');
  std::size_t sp2 = statusLine.find(' ', sp1 + 1);
  if (sp1 == std::string::npos) throw std::runtime_error("bad status line: " + statusLine);
  response.version = statusLine.substr(0, sp1);
  response.status = std::stoi(statusLine.substr(sp1 + 1, sp2 - sp1 - 1));
  response.reason = sp2 == std::string::npos ? "" : statusLine.substr(sp2 + 1);
  for (;;) {
    std::string line = readLine();
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ')
      value.erase(0, 1);
    response.headers.emplace_back(line.substr(0, colon), value);
  }
  bool bodyless =
      noBody || response.status / 100 == 1 || response.status == 204 || response.status == 304;
  if (bodyless) return response;
  if (auto length = response.header("Content-Length")) {
    std::size_t n = std::stoul(*length);
    while (buffer_.size() < n) {
      if (!fill()) throw std::runtime_error("connection ended inside a response body");
    }
    response.body = buffer_.substr(0, n);
    buffer_.erase(0, n);
  } else {
    while (fill()) {
    }
    response.body = std::move(buffer_);
    buffer_.clear();
  }
  return response;
}

std::string RawConnection::readAll() {
  while (fill()) {
  }
  std::string all = std::move(buffer_);
  buffer_.clear();
  return all;
}

bool RawConnection::peerClosed() {
  if (!buffer_.empty()) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout_.count())) <= 0) return false;
  char byte;
  ssize_t n = ::recv(fd_, &byte, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

HttpResponse exchange(int port, std::string_view request, bool noBody) {
  RawConnection connection(port);
  connection.send(request);
  return connection.readResponse(noBody);
}

HttpResponse parseResponse(std::string_view raw, bool noBody) {
  std::size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) throw std::runtime_error("no complete response head");
  HttpResponse response;
  std::string_view head = raw.substr(0, headEnd + 2);
  std::size_t lineEnd = head.find("\r\n");
  std::string statusLine(head.substr(0, lineEnd));
  std::size_t sp1 = statusLine.find(' ');
  std::size_t sp2 = statusLine.find(' ', sp1 + 1);
  response.version = statusLine.substr(0, sp1);
  response.status = std::stoi(statusLine.substr(sp1 + 1, sp2 - sp1 - 1));
  response.reason = sp2 == std::string::npos ? "" : statusLine.substr(sp2 + 1);
  for (std::size_t pos = lineEnd + 2; pos < head.size();) {
    std::size_t end = head.find("\r\n", pos);
    std::string line(head.substr(pos, end - pos));
    std::size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ')
      value.erase(0, 1);
    response.headers.emplace_back(line.substr(0, colon), value);
    pos = end + 2;
  }
  if (!noBody) response.body = std::string(raw.substr(headEnd + 4));
  return response;
}

}  // namespace quillbox::testing
