#pragma once

#include <string_view>

#include "attachments/request_records.hpp"

namespace quillbox::attachments {

// The members of an XML body: the character data (CDATA included, nested elements' text not)
// of the root's direct children named exactly "ID", "Session", "Prop" and "Filename"; a later
// occurrence replaces an earlier one. Members completed before a syntax error keep their values.
// Entities are never declared, expanded or loaded: an entity declaration, or a reference to an
// entity other than the predefined ones, is a syntax error at that point.
AttachmentRef decodeXmlBody(std::string_view body);

}  // namespace quillbox::attachments
