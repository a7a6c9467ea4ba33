#include "core/http/request_parser.hpp"

#include <boost/asio/buffer.hpp>

#include <cstdio>

namespace quillbox::core {

namespace http = boost::beast::http;

RequestParser::RequestParser(Request& request, std::string& chunkedBody)
    : request_(request), chunkedBody_(chunkedBody) {}

std::size_t RequestParser::feed(const char* data, std::size_t size, boost::beast::error_code& ec) {
  inputBegin_ = data;
  inputEnd_ = data + size;
  std::size_t used = put(boost::asio::buffer(data, size), ec);
  inputBegin_ = inputEnd_ = nullptr;
  return used;
}

void RequestParser::on_request_impl(http::verb, boost::beast::string_view methodText,
                                    boost::beast::string_view target, int version,
                                    boost::beast::error_code& ec) {
  request_.method = std::string_view(methodText.data(), methodText.size());
  request_.target = std::string_view(target.data(), target.size());
  request_.version = version >= 11 ? 11 : 10;
  ec = {};
}

void RequestParser::on_response_impl(int, boost::beast::string_view, int,
                                     boost::beast::error_code& ec) {
  ec = {};
}

void RequestParser::on_field_impl(http::field name, boost::beast::string_view nameText,
                                  boost::beast::string_view value, boost::beast::error_code& ec) {
  if (name == http::field::transfer_encoding) sawTransferEncoding_ = true;
  std::string_view kept(value.data(), value.size());
  // An unfolded value lives in the parser's scratch space only for this call.
  bool inInput =
      inputBegin_ && kept.data() >= inputBegin_ && kept.data() + kept.size() <= inputEnd_;
  if (!inInput) kept = request_.ownedText.emplace_back(kept);
  request_.headers.add(std::string_view(nameText.data(), nameText.size()), kept);
  ec = {};
}

void RequestParser::on_header_impl(boost::beast::error_code& ec) {
  ec = {};
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>&,
                                      boost::beast::error_code& ec) {
  ec = {};
}

std::size_t RequestParser::on_body_impl(boost::beast::string_view data,
                                        boost::beast::error_code& ec) {
  chunkedBody_.append(data.data(), data.size());
  ec = {};
  return data.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                                         boost::beast::error_code& ec) {
  ec = {};
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, boost::beast::string_view data,
                                              boost::beast::error_code& ec) {
  chunkedBody_.append(data.data(), data.size());
  ec = {};
  return data.size();
}

void RequestParser::on_finish_impl(boost::beast::error_code& ec) {
  ec = {};
}

std::string describeHeadFailure(std::string_view fault, std::string_view received) {
  constexpr std::size_t kExcerpt = 200;
  std::string text = "error when reading request headers: ";
  text.append(fault);
  text.append(" (");
  text.append(std::to_string(received.size()));
  text.append(" bytes received: \"");
  std::string_view shown = received.substr(0, kExcerpt);
  for (unsigned char c : shown) {
    switch (c) {
      case '"': text.append("\\\""); break;
      case '\\': text.append("\\\\"); break;
      case '\r': text.append("\\r"); break;
      case '\n': text.append("\\n"); break;
      case '\t': text.append("\\t"); break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          char escaped[5];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
          text.append(escaped);
        } else {
          text.push_back(static_cast<char>(c));
        }
    }
  }
  text.append(received.size() > kExcerpt ? "\"...)" : "\")");
  return text;
}

void rebaseRequestViews(Request& request, const char* oldBase, std::size_t length,
                        const char* newBase) {
  auto move = [&](std::string_view view) {
    if (view.data() < oldBase || view.data() >= oldBase + length) return view;
    return std::string_view(newBase + (view.data() - oldBase), view.size());
  };
  request.method = move(request.method);
  request.target = move(request.target);
  request.path = move(request.path);
  request.query = move(request.query);
  RequestHeaders moved;
  for (const HeaderField& field : request.headers)
    moved.add(move(field.name), move(field.value));
  request.headers = std::move(moved);
}

}  // namespace quillbox::core
