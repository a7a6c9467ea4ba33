#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "attachments/request_records.hpp"

namespace quillbox::attachments {

// One member of the request records.
enum class Member { id, session, prop, filename };

// Whether key equals name under Unicode simple case folding. name must be lower-case ASCII
// (our member names are); besides ASCII letter case this means U+017F folds to "s" and U+212A
// to "k".
bool foldEquals(std::string_view key, std::string_view name);

// The member a JSON member name or form-body key names: first an exact match of "id",
// "session", "prop", "filename", then a case-insensitive one. nullopt for any other key, and
// for "prop" where the platform has no property level.
std::optional<Member> memberOfKey(std::string_view key);

// The member an XML element names, matched exactly: "ID", "Session", "Prop", "Filename".
std::optional<Member> memberOfElement(std::string_view name);

// The member's text in the widest record, which every body decoder fills.
std::string& memberOf(AttachmentRef& fields, Member member);

}  // namespace quillbox::attachments
