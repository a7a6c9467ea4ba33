#include "attachments/download_headers.hpp"

#include "core/http/headers.hpp"
#include "core/text/utf8_sequence.hpp"

namespace quillbox::attachments {
namespace {

bool isControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// Printable ASCII that a quoted file name can carry as it is: no quote or backslash, whose
// escapes browsers read differently, and no "%", which some of them decode.
bool plainInQuotes(unsigned char c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '%';
}

// The characters that RFC 8187 lets an extended value carry unencoded.
bool attrChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

void appendPercentEncoded(std::string& out, std::string_view bytes) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (attrChar(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

}  // namespace

std::string contentDispositionFor(Disposition disposition, std::string_view fileName) {
  std::string fallback;
  std::string exact;  // the name as valid UTF-8 without control characters
  bool changed = false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(fileName.data());
  for (std::size_t i = 0; i < fileName.size();) {
    unsigned char c = bytes[i];
    if (c < 0x80) {
      changed = changed || !plainInQuotes(c);
      fallback += plainInQuotes(c) ? static_cast<char>(c) : '_';
      exact += isControl(c) ? '_' : static_cast<char>(c);
      ++i;
      continue;
    }
    // One "_" per character, not per byte, keeps the fallback close to the name.
    std::size_t length = core::utf8SequenceLength(bytes + i, fileName.size() - i);
    changed = true;
    fallback += '_';
    exact += length ? fileName.substr(i, length) : std::string_view("\xEF\xBF\xBD");
    i += length ? length : 1;
  }

  std::string value = disposition == Disposition::inlined ? "inline" : "attachment";
  value += "; filename=\"";
  value += fallback;
  value += '"';
  if (changed) {
    value += "; filename*=UTF-8''";
    appendPercentEncoded(value, exact);
  }
  return value;
}

bool mayShowInline(std::string_view mediaType) {
  std::string_view type = mediaType.substr(0, mediaType.find(';'));
  while (!type.empty() && type.back() == ' ')
    type.remove_suffix(1);
  if (core::startsWithIgnoreCase(type, "image/")) {
    return !core::equalsIgnoreCase(type, "image/svg+xml");
  }
  return core::startsWithIgnoreCase(type, "audio/") || core::startsWithIgnoreCase(type, "video/") ||
         core::equalsIgnoreCase(type, "application/pdf") ||
         core::equalsIgnoreCase(type, "text/plain");
}

}  // namespace quillbox::attachments
