// The XML body decoder. Properties: no crash on any bytes; no entity is ever expanded (an
// expansion bomb would show as a time-out or memory finding); what it gives is well-formed
// UTF-8. A second check writes a text from the input into an <ID> element (as character data,
// character references or a CDATA section, chosen by the input) and requires it back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "attachments/xml_body.hpp"
#include "property.hpp"

namespace {

using quillbox::attachments::AttachmentRef;
using quillbox::attachments::decodeXmlBody;
using quillbox::fuzz::require;

// The characters an XML 1.0 document may hold; CR is left out since parsers turn it into LF.
bool xmlChar(char32_t cp) {
  return cp == 0x9 || cp == 0xA || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

std::string escaped(std::string_view text, unsigned long long mask) {
  std::string out;
  std::size_t at = 0;
  std::size_t index = 0;
  for (char32_t cp : quillbox::fuzz::codePointsOf(text)) {
    std::size_t length = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (cp == '<' || cp == '&' || cp == '>' || ((mask >> (index++ % 64)) & 1)) {
      char ref[16];
      std::snprintf(ref, sizeof ref, "&#x%X;", static_cast<unsigned>(cp));
      out += ref;
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  AttachmentRef fields = decodeXmlBody(input);
  for (const std::string* member : {&fields.ID, &fields.Session, &fields.Prop, &fields.Filename})
    require(quillbox::fuzz::isValidUtf8(*member), "decoded members are well-formed UTF-8");

  if (!quillbox::fuzz::isValidUtf8(input)) return 0;
  for (char32_t cp : quillbox::fuzz::codePointsOf(input)) {
    if (!xmlChar(cp)) return 0;
  }
  unsigned long long mask = quillbox::fuzz::seedOf(input);
  std::string text;
  if (mask % 4 == 0 && input.find("]]>") == std::string_view::npos) {
    text = "<![CDATA[" + std::string(input) + "]]>";
  } else {
    text = escaped(input, mask >> 2);
  }
  std::string body = "<?xml version=\"1.0\"?><req a=\"1\"><Session><ID>no</ID></Session><ID>" +
                     text + "</ID><id>no</id></req>";
  AttachmentRef round = decodeXmlBody(body);
  require(round.ID == input, "the id comes back");
  require(round.Session.empty(), "text of nested elements is not the member's own");
  return 0;
}
