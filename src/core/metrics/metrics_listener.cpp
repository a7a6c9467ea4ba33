#include "core/metrics/metrics_listener.hpp"

#include <boost/asio.hpp>
#include <chrono>
#include <thread>

#include "core/text/ascii_text.hpp"
#include "platform/listener_socket.hpp"

namespace quillbox::core {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// A scrape request is a short head; anything longer is not one.
constexpr std::size_t kHeadLimit = 16 * 1024;
// A scraper that keeps a connection idle this long is let go.
constexpr auto kIdleLimit = std::chrono::seconds(60);
constexpr std::string_view kPath = "/metrics";

struct ScrapeRequest {
  std::string_view method;
  std::string_view path;
  std::string_view accept;
  bool close = false;
};

// The request line and the two headers a scrape needs; the rest is skipped.
ScrapeRequest parseHead(std::string_view head) {
  ScrapeRequest request;
  std::size_t lineEnd = head.find("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  std::size_t space = line.find(' ');
  request.method = line.substr(0, space);
  std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
  std::string_view target = rest.substr(0, rest.find(' '));
  request.path = target.substr(0, target.find_first_of("?#"));
  request.close = rest.ends_with("HTTP/1.0");
  while (lineEnd != std::string_view::npos) {
    std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    std::string_view header = head.substr(start, lineEnd - start);
    std::size_t colon = header.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(header.substr(0, colon));
    lowerAsciiInPlace(name);
    std::string_view value = header.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    if (name == "accept") request.accept = value;
    if (name == "connection") {
      std::string lowered(value);
      lowerAsciiInPlace(lowered);
      if (lowered.find("close") != std::string::npos) request.close = true;
      if (lowered.find("keep-alive") != std::string::npos) request.close = false;
    }
  }
  return request;
}

std::string replyTo(const ScrapeRequest& request, const Metrics& metrics) {
  int status = 200;
  std::string_view reason = "OK";
  std::string body;
  std::string_view type = "text/plain; charset=utf-8";
  if (request.path != kPath) {
    status = 404;
    reason = "Not Found";
    body = "Not Found";
  } else if (request.method != "GET" && request.method != "HEAD") {
    status = 405;
    reason = "Method Not Allowed";
    body = "Method Not Allowed";
  } else {
    ExpositionFormat format = formatAccepted(request.accept);
    body = metrics.render(format);
    type = Metrics::contentType(format);
  }
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                      "\r\nContent-Type: " + std::string(type) +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (status == 405) reply += "Allow: GET, HEAD\r\n";
  if (request.close) reply += "Connection: close\r\n";
  reply += "\r\n";
  if (request.method != "HEAD") reply += body;
  return reply;
}

// One scraper's connection: read a head, answer, and again until it closes.
class ScrapeConnection : public std::enable_shared_from_this<ScrapeConnection> {
 public:
  ScrapeConnection(tcp::socket socket, const Metrics& metrics)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), metrics_(metrics) {}

  void start() { readHead(); }

 private:
  void readHead() {
    timer_.expires_after(kIdleLimit);
    timer_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (!ec) self->socket_.close();
    });
    asio::async_read_until(socket_, asio::dynamic_buffer(buffer_, kHeadLimit), "\r\n\r\n",
                           [self = shared_from_this()](const error_code& ec, std::size_t size) {
                             self->onHead(ec, size);
                           });
  }

  void onHead(const error_code& ec, std::size_t size) {
    timer_.cancel();
    if (ec) return;
    ScrapeRequest request = parseHead(std::string_view(buffer_).substr(0, size));
    reply_ = replyTo(request, metrics_);
    buffer_.erase(0, size);
    bool close = request.close;
    asio::async_write(socket_, asio::buffer(reply_),
                      [self = shared_from_this(), close](const error_code& failed, std::size_t) {
                        if (failed) return;
                        if (close) {
                          error_code ignored;
                          self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
                          return;
                        }
                        self->readHead();
                      });
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  const Metrics& metrics_;
  std::string buffer_;
  std::string reply_;
};

}  // namespace

std::optional<ListenAddress> parseListenAddress(std::string_view address) {
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == address.size()) return std::nullopt;
  ListenAddress parsed;
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // an IPv6 address needs its brackets
  }
  parsed.host = std::string(host);
  parsed.port = std::string(address.substr(colon + 1));
  return parsed;
}

struct MetricsListener::Impl {
  explicit Impl(const Metrics& source) : metrics(source) {}

  void acceptNext() {
    acceptor.async_accept([this](const error_code& ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (!ec) std::make_shared<ScrapeConnection>(std::move(socket), metrics)->start();
      acceptNext();
    });
  }

  const Metrics& metrics;
  asio::io_context context{1};
  tcp::acceptor acceptor{context};
  std::thread thread;
};

MetricsListener::MetricsListener(const Metrics& metrics) : impl_(std::make_unique<Impl>(metrics)) {}

MetricsListener::~MetricsListener() {
  impl_->context.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::optional<std::string> MetricsListener::listen(std::string_view address) {
  std::optional<ListenAddress> parsed = parseListenAddress(address);
  if (!parsed) return "not host:port: " + std::string(address);
  error_code ec;
  tcp::resolver resolver(impl_->context);
  auto endpoints =
      resolver.resolve(parsed->host, parsed->port,
                       parsed->host.empty() ? tcp::resolver::passive : tcp::resolver::flags(), ec);
  if (ec) return ec.message();
  if (endpoints.empty()) return std::string("no address to listen on");
  tcp::endpoint endpoint = endpoints.begin()->endpoint();
  tcp::acceptor& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return ec.message();
  platform::setListenerAddressOptions(static_cast<std::intptr_t>(acceptor.native_handle()));
  acceptor.bind(endpoint, ec);
  if (ec) return ec.message();
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

unsigned short MetricsListener::boundPort() const {
  error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

void MetricsListener::start() {
  impl_->acceptNext();
  impl_->thread = std::thread([this] { impl_->context.run(); });
}

}  // namespace quillbox::core
