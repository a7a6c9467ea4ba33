#include "attachments/xml_body.hpp"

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
};

Collector& collectorOf(void* userData) {
  return *static_cast<Collector*>(userData);
}

void stop(Collector& c) {
  if (c.stopped) return;
  c.stopped = true;
  XML_StopParser(c.parser, XML_FALSE);
}

void XMLCALL onStart(void* userData, const XML_Char* name, const XML_Char**) {
  Collector& c = collectorOf(userData);
  if (c.stopped) return;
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

// Declared entities are where expansion attacks start; none is ever accepted.
void XMLCALL onEntityDecl(void* userData, const XML_Char*, int, const XML_Char*, int,
                          const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
  stop(collectorOf(userData));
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
  XML_SetUserData(parser.get(), &c);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);
  XML_SetEntityDeclHandler(parser.get(), onEntityDecl);
  XML_SetSkippedEntityHandler(parser.get(), onSkippedEntity);
  // No external entity handler is installed, so no external entity or DTD is ever fetched.
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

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
