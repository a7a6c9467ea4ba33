#include "core/text/multipart_parser.hpp"

#include "core/http/headers.hpp"
#include "core/text/ascii_text.hpp"
#include "core/text/content_disposition.hpp"
#include "platform/paths.hpp"

namespace quillbox::core {
namespace {

constexpr std::string_view kCrlf = "\r\n";

std::string_view trimmed(std::string_view text) {
  return trimmedBy(text, [](char c) { return isSpaceOrTab(c) || c == '\r' || c == '\n'; });
}

enum class Next { part, close };

struct Delimiter {
  std::size_t at;    // where the content before it ends
  Next next;         // what follows the delimiter
  std::size_t skip;  // where the next part's headers begin (for Next::part)
};

// The two header fields a form needs, as views into the body.
struct PartHeaders {
  std::string_view disposition;
  std::string_view contentType;
  std::size_t end = 0;  // the CRLF of the blank line that ends the block
};

class Parser {
 public:
  Parser(std::string_view body, std::string_view boundary, std::string& error)
      : body_(body), delimiter_(std::string(kCrlf) + "--" + std::string(boundary)), error_(error) {}

  std::optional<MultipartForm> run() {
    std::optional<Delimiter> found;
    std::string_view dashBoundary = std::string_view(delimiter_).substr(kCrlf.size());
    if (body_.starts_with(dashBoundary)) found = classify(0, dashBoundary.size());
    if (!found) found = findDelimiter(0);
    if (!found) return fail("boundary not found");

    MultipartForm form;
    std::size_t count = 0;
    while (found->next == Next::part) {
      if (++count > kMaxMultipartParts) return fail("too many parts");
      std::optional<PartHeaders> headers = readHeaders(found->skip);
      if (!headers) return std::nullopt;
      // The search starts at the blank line's CRLF, which may double as the delimiter's own
      // CRLF when the content is empty.
      found = findDelimiter(headers->end);
      if (!found) return fail("missing closing boundary");
      std::size_t contentStart = headers->end + kCrlf.size();
      std::string_view content;
      if (found->at > contentStart) content = body_.substr(contentStart, found->at - contentStart);
      addPart(form, *headers, content);
    }
    return form;
  }

 private:
  std::nullopt_t fail(const char* reason) {
    error_ = reason;
    return std::nullopt;
  }

  // What follows a dash-boundary that ends at pos: "--" closes the body (the rest is epilogue),
  // transport padding and CRLF open a part; anything else means the match was content.
  std::optional<Delimiter> classify(std::size_t at, std::size_t pos) const {
    if (body_.substr(pos, 2) == "--") return Delimiter{at, Next::close, body_.size()};
    while (pos < body_.size() && isSpaceOrTab(body_[pos]))
      ++pos;
    if (body_.substr(pos, kCrlf.size()) == kCrlf) {
      return Delimiter{at, Next::part, pos + kCrlf.size()};
    }
    return std::nullopt;
  }

  // The delimiter starts with the only CR it holds (a boundary cannot hold one), so partial
  // matches never overlap and the search stays linear in the body size.
  std::optional<Delimiter> findDelimiter(std::size_t from) const {
    for (;;) {
      std::size_t at = body_.find(delimiter_, from);
      if (at == std::string_view::npos) return std::nullopt;
      if (auto found = classify(at, at + delimiter_.size())) return found;
      from = at + delimiter_.size();
    }
  }

  // Header lines up to the blank line, in at most kMaxPartHeaderBytes bytes (blank line
  // included) and kMaxPartHeaderLines lines; folded lines continue the field before them.
  std::optional<PartHeaders> readHeaders(std::size_t start) {
    std::string_view window = body_.substr(start, kMaxPartHeaderBytes);
    bool windowIsBodyEnd = start + window.size() >= body_.size();
    PartHeaders headers;
    std::string_view* current = nullptr;  // the field that a folded line would continue
    std::size_t pos = 0;
    for (std::size_t lines = 0;; ++lines) {
      std::size_t eol = window.find(kCrlf, pos);
      if (eol == std::string_view::npos) {
        return fail(windowIsBodyEnd ? "truncated part headers" : "part headers too large");
      }
      std::string_view line = window.substr(pos, eol - pos);
      if (line.empty()) {
        headers.end = start + eol;
        headers.disposition = trimmed(headers.disposition);
        headers.contentType = trimmed(headers.contentType);
        return headers;
      }
      if (lines == kMaxPartHeaderLines) return fail("too many part header lines");
      if (isSpaceOrTab(line.front())) {
        if (lines == 0) return fail("malformed part header");
        // Extend the field's view over the folded line; CR and LF inside count as space.
        if (current) {
          *current = std::string_view(current->data(), window.data() + eol - current->data());
        }
      } else {
        std::size_t colon = line.find(':');
        std::string_view name = line.substr(0, colon == std::string_view::npos ? 0 : colon);
        while (!name.empty() && isSpaceOrTab(name.back())) {
          name.remove_suffix(1);
        }
        if (name.empty()) return fail("malformed part header");
        std::string_view value = line.substr(colon + 1);
        current = nullptr;
        if (equalsIgnoreCase(name, "Content-Disposition")) {
          if (headers.disposition.data() == nullptr) current = &headers.disposition;
        } else if (equalsIgnoreCase(name, "Content-Type")) {
          if (headers.contentType.data() == nullptr) current = &headers.contentType;
        }
        // The first field of each name counts; even an empty value's view is non-null.
        if (current) *current = value;
      }
      pos = eol + kCrlf.size();
    }
  }

  static void addPart(MultipartForm& form, const PartHeaders& headers, std::string_view content) {
    if (headers.disposition.data() == nullptr) return;
    std::optional<ContentDisposition> disposition = parseContentDisposition(headers.disposition);
    if (!disposition || !equalsIgnoreCase(disposition->type, "form-data")) return;
    if (!disposition->name || disposition->name->empty()) return;
    MultipartPart& part = form.parts.emplace_back();
    part.name = std::move(*disposition->name);
    if (disposition->filename && !disposition->filename->empty()) {
      part.isFile = true;
      part.filename = platform::baseName(*disposition->filename);
    }
    part.contentType = headers.contentType;
    part.content = content;
  }

  std::string_view body_;
  std::string delimiter_;  // CRLF "--" boundary
  std::string& error_;
};

}  // namespace

std::optional<std::string_view> multipartBoundary(std::string_view contentType) {
  constexpr std::string_view kType = "multipart/form-data;";
  constexpr std::string_view kKey = "boundary=";
  if (!contentType.starts_with(kType)) return std::nullopt;
  std::string_view rest = contentType.substr(kType.size());
  for (;;) {
    std::size_t semicolon = rest.find(';');
    std::string_view item = rest.substr(0, semicolon);
    while (!item.empty() && item.front() == ' ')
      item.remove_prefix(1);
    if (item.starts_with(kKey)) {
      std::string_view value = item.substr(kKey.size());
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      if (value.empty()) return std::nullopt;
      return value;
    }
    if (semicolon == std::string_view::npos) return std::nullopt;
    rest = rest.substr(semicolon + 1);
  }
}

std::optional<MultipartForm> parseMultipart(std::string_view body, std::string_view boundary,
                                            std::string& error) {
  if (boundary.empty()) {
    error = "empty boundary";
    return std::nullopt;
  }
  if (boundary.find_first_of("\r\n") != std::string_view::npos) {
    error = "boundary holds a line break";
    return std::nullopt;
  }
  return Parser(body, boundary, error).run();
}

}  // namespace quillbox::core
