// The multipart parser. The input is a Content-Type value, a line feed, and the body. Properties:
// no crash; at most 1000 parts; every part's content and type are views into the body, in body
// order and without overlap; every kept part has a name, and a file part a file name.
// A second check builds a well-formed body from the input's bytes (names, file names and
// contents, with a boundary they do not hold) and requires the parser to give them back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/multipart_parser.hpp"
#include "property.hpp"

namespace {

using quillbox::fuzz::require;
using quillbox::fuzz::within;

void checkParsed(std::string_view contentType, std::string_view body) {
  std::optional<std::string_view> boundary = quillbox::core::multipartBoundary(contentType);
  if (!boundary) return;
  require(!boundary->empty(), "a boundary is never empty");
  require(within(*boundary, contentType), "the boundary lies inside the Content-Type");
  std::string error;
  std::optional<quillbox::core::MultipartForm> form =
      quillbox::core::parseMultipart(body, *boundary, error);
  if (!form) {
    require(!error.empty(), "a failure says why");
    return;
  }
  require(form->parts.size() <= quillbox::core::kMaxMultipartParts, "at most 1000 parts");
  const char* previousEnd = body.data();
  for (const quillbox::core::MultipartPart& part : form->parts) {
    require(within(part.content, body), "content lies inside the body");
    require(within(part.contentType, body), "the part's type lies inside the body");
    require(!part.name.empty(), "a kept part has a name");
    require(part.isFile == !part.filename.empty(), "a file part has a file name");
    if (!part.content.empty()) {
      require(part.content.data() >= previousEnd, "contents come in body order, apart");
      previousEnd = part.content.data() + part.content.size();
    }
  }
}

// A quoted-string parameter value may hold any byte but CR, LF, '"' and '\\' as it is.
bool quotable(std::string_view text) {
  return !text.empty() && text.find_first_of("\r\n\"\\") == std::string_view::npos &&
         text.find('/') == std::string_view::npos;
}

// Splits the input at NUL bytes into the fields of up to 20 parts: name, file name, content.
void checkRoundTrip(std::string_view input) {
  std::vector<std::string_view> pieces;
  while (!input.empty() && pieces.size() < 60) {
    std::size_t nul = input.find('\0');
    pieces.push_back(input.substr(0, nul));
    input = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  }
  struct Sent {
    std::string_view name;
    std::string_view filename;  // empty: a plain field
    std::string_view content;
  };
  std::vector<Sent> sent;
  for (std::size_t i = 0; i + 2 < pieces.size(); i += 3) {
    if (!quotable(pieces[i])) return;
    if (!pieces[i + 1].empty() && !quotable(pieces[i + 1])) return;
    sent.push_back({pieces[i], pieces[i + 1], pieces[i + 2]});
  }
  if (sent.empty()) return;

  // A boundary that no piece holds.
  std::string boundary = "b0undary";
  for (;;) {
    bool clash = false;
    for (std::string_view piece : pieces)
      clash = clash || piece.find(boundary) != std::string_view::npos;
    if (!clash) break;
    boundary += 'x';
  }
  std::string body;
  for (const Sent& part : sent) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"";
    body += part.name;
    body += '"';
    if (!part.filename.empty()) {
      body += "; filename=\"";
      body += part.filename;
      body += '"';
    }
    body += "\r\n\r\n";
    body += part.content;
    body += "\r\n";
  }
  body += "--" + boundary + "--\r\n";

  std::string error;
  std::optional<quillbox::core::MultipartForm> form =
      quillbox::core::parseMultipart(body, boundary, error);
  require(form.has_value(), "a well-formed body parses");
  require(form->parts.size() == sent.size(), "every part comes back");
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const quillbox::core::MultipartPart& part = form->parts[i];
    require(part.name == sent[i].name, "the name comes back");
    require(part.isFile == !sent[i].filename.empty(), "the kind comes back");
    require(part.filename == sent[i].filename, "the file name comes back");
    require(part.content == sent[i].content, "the content comes back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t newline = input.find('\n');
  if (newline != std::string_view::npos) {
    checkParsed(input.substr(0, newline), input.substr(newline + 1));
  }
  checkRoundTrip(input);
  return 0;
}
