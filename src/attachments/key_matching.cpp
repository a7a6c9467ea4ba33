#include "attachments/key_matching.hpp"

#include <array>

#include "core/text/ascii_text.hpp"
#include "platform/paths.hpp"

namespace quillbox::attachments {

namespace {

struct Names {
  Member member;
  std::string_view key;      // JSON member name and form-body key
  std::string_view element;  // XML element name
};

constexpr std::array<Names, 4> kNames = {{
    {Member::id, "id", "ID"},
    {Member::session, "session", "Session"},
    {Member::prop, "prop", "Prop"},
    {Member::filename, "filename", "Filename"},
}};

// Without the property level, "prop" names nothing and is ignored like any unknown key.
bool decodable(Member member) {
  return platform::kHasPropLevel || member != Member::prop;
}

}  // namespace

bool foldEquals(std::string_view key, std::string_view name) {
  // The only non-ASCII characters whose simple case fold is an ASCII letter.
  constexpr std::string_view kLongS = "\xC5\xBF";       // U+017F folds to s
  constexpr std::string_view kKelvin = "\xE2\x84\xAA";  // U+212A folds to k
  std::size_t i = 0;
  for (char expected : name) {
    if (i >= key.size()) return false;
    std::string_view rest = key.substr(i);
    if (expected == 's' && rest.starts_with(kLongS)) {
      i += kLongS.size();
    } else if (expected == 'k' && rest.starts_with(kKelvin)) {
      i += kKelvin.size();
    } else if (core::asciiLower(key[i]) == expected) {
      ++i;
    } else {
      return false;
    }
  }
  return i == key.size();
}

std::optional<Member> memberOfKey(std::string_view key) {
  for (const Names& n : kNames) {
    if (key == n.key) return decodable(n.member) ? std::optional(n.member) : std::nullopt;
  }
  for (const Names& n : kNames) {
    if (foldEquals(key, n.key)) return decodable(n.member) ? std::optional(n.member) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<Member> memberOfElement(std::string_view name) {
  for (const Names& n : kNames) {
    if (name == n.element) return decodable(n.member) ? std::optional(n.member) : std::nullopt;
  }
  return std::nullopt;
}

std::string& memberOf(AttachmentRef& fields, Member member) {
  switch (member) {
    case Member::id: return fields.ID;
    case Member::session: return fields.Session;
    case Member::prop: return fields.Prop;
    case Member::filename: break;
  }
  return fields.Filename;
}

}  // namespace quillbox::attachments
