#include "attachments/xml_body.hpp"

// The library is built with DTD support (its default); this declares the calls that bound
// entity expansion, which its header shows only then.
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "attachments/key_matching.hpp"

namespace quillbox::attachments {

namespace {

struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};
using Parser = std::unique_ptr<XML_ParserStruct, ParserDeleter>;

struct Collector {
  XML_Parser parser = nullptr;
  AttachmentRef fields;
  bool stopped = false;  // callbacks may still arrive after a stop; they change nothing
  std::size_t depth = 0;
  std::optional<Member> member;  // set while inside a member element, a direct child of the root
  std::string text;
  std::string_view document;  // the whole body, for the raw text of a start tag
};

Collector& collectorOf(void* userData) {
  return *static_cast<Collector*>(userData);
}

void stop(Collector& c) {
  if (c.stopped) return;
  c.stopped = true;
  XML_StopParser(c.parser, XML_FALSE);
}

// True when a start tag's raw text refers to an entity other than the five predefined ones
// (character references are fine): the same end of decoding as such a reference in text.
bool refersToDeclaredEntity(std::string_view tag) {
  for (std::size_t at = tag.find('&'); at != std::string_view::npos; at = tag.find('&', at + 1)) {
    std::string_view rest = tag.substr(at + 1);
    if (rest.starts_with('#')) continue;
    std::string_view name = rest.substr(0, rest.find(';'));
    if (name != "amp" && name != "lt" && name != "gt" && name != "quot" && name != "apos")
      return true;
  }
  return false;
}

void XMLCALL onStart(void* userData, const XML_Char* name, const XML_Char**) {
  Collector& c = collectorOf(userData);
  if (c.stopped) return;
  auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(c.parser));
  auto count = static_cast<std::size_t>(XML_GetCurrentByteCount(c.parser));
  if (at < c.document.size() && refersToDeclaredEntity(c.document.substr(at, count))) {
    stop(c);
    return;
  }
  ++c.depth;
  if (c.depth == 2) {
    c.member = memberOfElement(name);
    c.text.clear();
  }
}

void XMLCALL onEnd(void* userData, const XML_Char*) {
  Collector& c = collectorOf(userData);
  if (c.stopped) return;
  if (c.depth == 2 && c.member) {
    memberOf(c.fields, *c.member) = std::move(c.text);
    c.text.clear();
    c.member.reset();
  }
  --c.depth;
}

void XMLCALL onText(void* userData, const XML_Char* s, int len) {
  Collector& c = collectorOf(userData);
  if (c.stopped) return;
  // Depth 2 is the member element itself; text inside its children is not its own.
  if (c.depth == 2 && c.member) c.text.append(s, static_cast<std::size_t>(len));
}

// With a default handler set, the parser passes a reference to a declared entity through as
// its raw text instead of expanding it; the five predefined ones and character references
// still arrive as character data. Such a reference is where decoding ends, like any error.
void XMLCALL onDefault(void* userData, const XML_Char* s, int len) {
  if (len > 0 && s[0] == '&') stop(collectorOf(userData));
}

// A reference the parser could not resolve (possible once a DTD names an external subset,
// which is never read) is an error like any undefined entity.
void XMLCALL onSkippedEntity(void* userData, const XML_Char*, int) {
  stop(collectorOf(userData));
}

}  // namespace

AttachmentRef decodeXmlBody(std::string_view body) {
  Parser parser(XML_ParserCreate(nullptr));
  if (!parser) return {};
  Collector c;
  c.parser = parser.get();
  c.document = body;
  XML_SetUserData(parser.get(), &c);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);
  XML_SetDefaultHandler(parser.get(), onDefault);
  XML_SetSkippedEntityHandler(parser.get(), onSkippedEntity);
  // No external entity handler is installed, so no external entity or DTD is ever fetched.
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  // Attribute values are the one place the parser still expands declared entities. Attributes
  // are ignored, so past 64 KiB no growth beyond twice the input is allowed (the predefined
  // references count as growth, at most 1.2-fold, so plain documents never reach the bound).
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), 2.0f);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(parser.get(), 64 * 1024);

  // The body is bounded far below INT_MAX, but XML_Parse takes an int: feed it in pieces.
  constexpr std::size_t kChunk = 1 << 20;
  while (true) {
    std::size_t n = std::min(body.size(), kChunk);
    bool last = n == body.size();
    XML_Status status =
        XML_Parse(parser.get(), body.data(), static_cast<int>(n), last ? XML_TRUE : XML_FALSE);
    if (status != XML_STATUS_OK || last) break;
    body.remove_prefix(n);
  }
  return std::move(c.fields);
}

}  // namespace quillbox::attachments
