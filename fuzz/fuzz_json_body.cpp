// The JSON body decoder. Properties: no crash on any bytes, deep nesting included; what it gives
// is well-formed UTF-8. A second check writes two texts from the input into a JSON object (each
// character plain or as a \u escape, surrogate pairs included, chosen by the input) under
// member names in varied letter case, and requires the decoder to give them back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "attachments/json_body.hpp"
#include "property.hpp"

namespace {

using quillbox::attachments::AttachmentRef;
using quillbox::attachments::decodeJsonBody;
using quillbox::fuzz::require;

void appendEscape(std::string& out, unsigned unit) {
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", unit);
  out += text;
}

// A JSON string holding text; escapeMask picks which characters are written as escapes.
std::string jsonString(std::string_view text, unsigned long long escapeMask) {
  std::string out = "\"";
  std::size_t index = 0;
  std::size_t at = 0;
  for (char32_t cp : quillbox::fuzz::codePointsOf(text)) {
    std::size_t length = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    bool escape = (escapeMask >> (index++ % 64)) & 1;
    if (cp == '"' || cp == '\\' || cp < 0x20 || escape) {
      if (cp >= 0x10000) {
        char32_t v = cp - 0x10000;
        appendEscape(out, 0xD800 + static_cast<unsigned>(v >> 10));
        appendEscape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
      } else {
        appendEscape(out, static_cast<unsigned>(cp));
      }
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  AttachmentRef fields = decodeJsonBody(input);
  for (const std::string* member : {&fields.ID, &fields.Session, &fields.Prop, &fields.Filename})
    require(quillbox::fuzz::isValidUtf8(*member), "decoded members are well-formed UTF-8");

  std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  std::string_view id = input.substr(0, nul);
  std::string_view filename = input.substr(nul + 1);
  if (!quillbox::fuzz::isValidUtf8(id) || !quillbox::fuzz::isValidUtf8(filename)) return 0;
  unsigned long long mask = quillbox::fuzz::seedOf(input);
  // Other members, nested values and a repeated member around the ones checked.
  std::string body = "{\"session\":7,\"nested\":{\"id\":\"no\"},\"Id\":\"first\",";
  body += (mask & 1 ? "\"ID\":" : "\"id\":") + jsonString(id, mask);
  body += ",\"list\":[\"x\",{\"filename\":\"no\"}],";
  body += (mask & 2 ? "\"FileName\":" : "\"filename\":") + jsonString(filename, mask >> 7);
  body += ",\"prop\":null}";
  AttachmentRef round = decodeJsonBody(body);
  require(round.ID == id, "the id comes back");
  require(round.Filename == filename, "the file name comes back");
  require(round.Session.empty() && round.Prop.empty(), "values of other types fill nothing");
  return 0;
}
