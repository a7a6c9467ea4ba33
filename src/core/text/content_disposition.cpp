#include "core/text/content_disposition.hpp"

#include "core/http/headers.hpp"
#include "core/text/ascii_text.hpp"

namespace quillbox::core {
namespace {

// Folded header lines leave CR and LF inside a value; they count as white space here.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isSpecial(char c) {
  return std::string_view(R"(()<>@,;:\"/[]?=)").find(c) != std::string_view::npos;
}

bool isTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && !isSpecial(c);
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skip() { ++pos_; }
  void skipSpace() {
    while (!atEnd() && isSpace(peek()))
      ++pos_;
  }
  std::string_view token() {
    std::size_t start = pos_;
    while (!atEnd() && isTokenChar(peek()))
      ++pos_;
    return text_.substr(start, pos_ - start);
  }
  // After the opening quote; nullopt when the closing quote is missing.
  std::optional<std::string> quoted() {
    std::string out;
    while (!atEnd()) {
      char c = text_[pos_++];
      if (c == '"') return out;
      if (c == '\\' && !atEnd() && isSpecial(peek())) c = text_[pos_++];
      out.push_back(c);
    }
    return std::nullopt;
  }
  // An unquoted value runs to the next ";", without trailing white space.
  std::string_view bare() {
    std::size_t start = pos_;
    while (!atEnd() && peek() != ';')
      ++pos_;
    std::string_view value = text_.substr(start, pos_ - start);
    while (!value.empty() && isSpace(value.back()))
      value.remove_suffix(1);
    return value;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

void appendLatin1(std::string& out, unsigned char byte) {
  if (byte < 0x80) {
    out.push_back(static_cast<char>(byte));
  } else {
    out.push_back(static_cast<char>(0xc0 | (byte >> 6)));
    out.push_back(static_cast<char>(0x80 | (byte & 0x3f)));
  }
}

// charset'language'percent-encoded, decoded to UTF-8; nullopt for an unknown charset or a
// "%" not followed by two hexadecimal digits.
std::optional<std::string> decodeExtendedValue(std::string_view value) {
  std::size_t quote1 = value.find('\'');
  if (quote1 == std::string_view::npos) return std::nullopt;
  std::size_t quote2 = value.find('\'', quote1 + 1);
  if (quote2 == std::string_view::npos) return std::nullopt;
  std::string_view charset = value.substr(0, quote1);
  bool latin1 = equalsIgnoreCase(charset, "iso-8859-1");
  if (!latin1 && !equalsIgnoreCase(charset, "utf-8") && !equalsIgnoreCase(charset, "us-ascii")) {
    return std::nullopt;
  }
  std::string out;
  std::string_view encoded = value.substr(quote2 + 1);
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    auto byte = static_cast<unsigned char>(encoded[i]);
    if (byte == '%') {
      int hi = i + 2 < encoded.size() ? hexValue(encoded[i + 1]) : -1;
      int lo = i + 2 < encoded.size() ? hexValue(encoded[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::nullopt;
      byte = static_cast<unsigned char>(hi * 16 + lo);
      i += 2;
    }
    if (latin1) {
      appendLatin1(out, byte);
    } else {
      out.push_back(static_cast<char>(byte));
    }
  }
  return out;
}

// Keeps the first plain and the first decodable extended value of one parameter.
struct Parameter {
  std::optional<std::string> plain;
  std::optional<std::string> extended;
  bool sawExtended = false;

  void add(bool isExtended, std::string value) {
    if (!isExtended) {
      if (!plain) plain = std::move(value);
    } else if (!sawExtended) {
      sawExtended = true;
      extended = decodeExtendedValue(value);
    }
  }
  std::optional<std::string> result() && {
    return extended ? std::move(extended) : std::move(plain);
  }
};

}  // namespace

std::optional<ContentDisposition> parseContentDisposition(std::string_view value) {
  Scanner in(value);
  in.skipSpace();
  ContentDisposition result;
  result.type = in.token();
  if (result.type.empty()) return std::nullopt;

  Parameter name;
  Parameter filename;
  for (;;) {
    in.skipSpace();
    if (in.atEnd()) break;
    if (in.peek() != ';') return std::nullopt;
    in.skip();
    in.skipSpace();
    if (in.atEnd()) break;  // a trailing ";" is harmless
    std::string_view key = in.token();
    if (key.empty()) return std::nullopt;
    in.skipSpace();
    if (in.atEnd() || in.peek() != '=') return std::nullopt;
    in.skip();
    in.skipSpace();
    std::string text;
    if (!in.atEnd() && in.peek() == '"') {
      in.skip();
      std::optional<std::string> quoted = in.quoted();
      if (!quoted) return std::nullopt;
      text = std::move(*quoted);
    } else {
      text = in.bare();
    }

    bool extended = key.back() == '*';
    if (extended) key.remove_suffix(1);
    if (equalsIgnoreCase(key, "name")) {
      name.add(extended, std::move(text));
    } else if (equalsIgnoreCase(key, "filename")) {
      filename.add(extended, std::move(text));
    }
  }
  result.name = std::move(name).result();
  result.filename = std::move(filename).result();
  return result;
}

}  // namespace quillbox::core
