#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <string>
#include <string_view>

#include "core/http/request_context.hpp"

namespace quillbox::core {

// Parses one request off the connection's buffer into a Request: the start line and header
// fields become views into the bytes fed; chunk data is appended to a body string. One parser
// per message.
class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  RequestParser(Request& request, std::string& chunkedBody);

  // Parses from bytes that stay in place while the request is served. Field values that the
  // parser had to rebuild (folded lines) are copied into the request; everything else is a view
  // into these bytes.
  std::size_t feed(const char* data, std::size_t size, boost::beast::error_code& ec);

  // Whether the head carried any Transfer-Encoding field (chunked or not).
  bool sawTransferEncoding() const { return sawTransferEncoding_; }

 private:
  void on_request_impl(boost::beast::http::verb method, boost::beast::string_view methodText,
                       boost::beast::string_view target, int version,
                       boost::beast::error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code& ec) override;
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view nameText,
                     boost::beast::string_view value, boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& length,
                         boost::beast::error_code& ec) override;
  std::size_t on_body_impl(boost::beast::string_view data, boost::beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view extensions,
                            boost::beast::error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t remain, boost::beast::string_view data,
                                 boost::beast::error_code& ec) override;
  void on_finish_impl(boost::beast::error_code& ec) override;

  Request& request_;
  std::string& chunkedBody_;
  const char* inputBegin_ = nullptr;  // the bytes of the current feed
  const char* inputEnd_ = nullptr;
  bool sawTransferEncoding_ = false;
};

// The 400 text for a head that does not parse: the fault, the number of bytes received and a
// quoted excerpt of them.
std::string describeHeadFailure(std::string_view fault, std::string_view received);

// Moves every view of request's start line and headers from the bytes at oldBase to the same
// offsets at newBase (used when the head must outlive the read buffer's contents).
void rebaseRequestViews(Request& request, const char* oldBase, std::size_t length,
                        const char* newBase);

}  // namespace quillbox::core
