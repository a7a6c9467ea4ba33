#include "attachments/json_body.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include "attachments/key_matching.hpp"
#include "core/text/ascii_text.hpp"

namespace quillbox::attachments {

namespace {

// Deep enough for any real document; the parser keeps its own stack, so depth costs no
// recursion, and past this the body counts as malformed.
constexpr std::size_t kMaxDepth = 10000;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at the start of s, or 0.
std::size_t utf8SequenceLength(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < s.size() && byte(i) >= lo && byte(i) <= hi;
  };
  unsigned char b = byte(0);
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    // No overlong forms, no UTF-16 surrogates.
    unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = b == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    // No overlong forms, nothing above U+10FFFF.
    unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// The code unit of a "\uXXXX" escape at the start of s, or nullopt.
std::optional<unsigned> unicodeEscape(std::string_view s) {
  if (s.size() < 6 || s[0] != '\\' || s[1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = 2; i < 6; ++i) {
    int digit = core::hexValue(s[i]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
}

bool isHighSurrogate(unsigned unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(unsigned unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Makes the body acceptable to a strict parser without changing what it means to us: every
// byte that is not part of well-formed UTF-8 becomes U+FFFD, and every "\u" escape of an
// unpaired surrogate (grammatical JSON, but not a character) becomes "\uFFFD". Outside strings
// such bytes are syntax errors either way. Returns nullopt when nothing needed replacing.
std::optional<std::string> withReplacementCharacters(std::string_view text) {
  std::string out;
  bool changed = false;
  std::size_t copied = 0;  // text before this index is already in out
  auto replace = [&](std::size_t at, std::size_t length, std::string_view with) {
    out.append(text.substr(copied, at - copied)).append(with);
    copied = at + length;
    changed = true;
  };
  bool inString = false;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (inString && c == '\\') {
      std::optional<unsigned> unit = unicodeEscape(text.substr(i));
      if (!unit) {
        // Any other escape is two bytes; a bad one is the parser's to report.
        i += i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0x80 ? 2 : 1;
        continue;
      }
      if (isHighSurrogate(*unit)) {
        std::optional<unsigned> next = unicodeEscape(text.substr(i + 6));
        if (next && isLowSurrogate(*next)) {
          i += 12;
          continue;
        }
      }
      if (isHighSurrogate(*unit) || isLowSurrogate(*unit)) replace(i, 6, "\\uFFFD");
      i += 6;
      continue;
    }
    if (c == '"') inString = !inString;
    std::size_t length = utf8SequenceLength(text.substr(i));
    if (length == 0) {
      replace(i, 1, kReplacement);
      length = 1;
    }
    i += length;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

// Collects the string members of the top-level object. Keys and strings of nested values are
// skipped by depth.
class MemberCollector {
 public:
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();

  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;

  AttachmentRef fields;
  bool topIsObject = false;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_object_begin(error_code&) {
    if (depth_ == 0) topIsObject = true;
    ++depth_;
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    --depth_;
    return true;
  }
  bool on_array_begin(error_code&) {
    ++depth_;
    return true;
  }
  bool on_array_end(std::size_t, error_code&) {
    --depth_;
    return true;
  }

  bool on_key_part(string_view s, std::size_t, error_code&) {
    if (atTop()) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    if (atTop()) {
      key_.append(s.data(), s.size());
      member_ = memberOfKey(key_);
      key_.clear();
    }
    return true;
  }

  bool on_string_part(string_view s, std::size_t, error_code&) {
    if (atTop() && member_) value_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    if (atTop() && member_) {
      value_.append(s.data(), s.size());
      memberOf(fields, *member_) = std::move(value_);
      value_.clear();
    }
    return true;
  }

  // Values of other types leave their member as it was.
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(std::int64_t, string_view, error_code&) { return true; }
  bool on_uint64(std::uint64_t, string_view, error_code&) { return true; }
  bool on_double(double, string_view, error_code&) { return true; }
  bool on_bool(bool, error_code&) { return true; }
  bool on_null(error_code&) { return true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  bool atTop() const { return topIsObject && depth_ == 1; }

  std::size_t depth_ = 0;
  std::string key_;
  std::optional<Member> member_;
  std::string value_;
};

}  // namespace

AttachmentRef decodeJsonBody(std::string_view body) {
  std::optional<std::string> replaced = withReplacementCharacters(body);
  std::string_view text = replaced ? std::string_view(*replaced) : body;

  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  boost::json::basic_parser<MemberCollector> parser(options);
  boost::json::error_code ec;
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  // The collector's members only count once the whole body proved to be one object.
  if (ec || used != text.size() || !parser.handler().topIsObject) return {};
  return std::move(parser.handler().fields);
}

}  // namespace quillbox::attachments
