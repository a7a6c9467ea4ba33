#include "core/http/headers.hpp"
#include "core/text/ascii_text.hpp"

#include <algorithm>

namespace quillbox::core {
bool sameLengthEqualsIgnoreCase(std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

const HeaderField* RequestHeaders::find(std::string_view name) const {
  for (const HeaderField& field : fields_) {
    if (equalsIgnoreCase(field.name, name)) return &field;
  }
  return nullptr;
}

std::string_view RequestHeaders::value(std::string_view name) const {
  const HeaderField* field = find(name);
  return field ? field->value : std::string_view();
}

void RequestHeaders::remove(std::string_view name) {
  std::erase_if(fields_, [&](const HeaderField& f) { return equalsIgnoreCase(f.name, name); });
}

void ResponseHeaders::set(std::string_view name, std::string value) {
  auto first = std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& e) { return equalsIgnoreCase(e.name, name); });
  if (first == entries_.end()) {
    entries_.push_back({name, std::move(value)});
    return;
  }
  first->value = std::move(value);
  auto rest = std::remove_if(first + 1, entries_.end(),
                             [&](const Entry& e) { return equalsIgnoreCase(e.name, name); });
  entries_.erase(rest, entries_.end());
}

const std::string* ResponseHeaders::get(std::string_view name) const {
  for (const Entry& entry : entries_) {
    if (equalsIgnoreCase(entry.name, name)) return &entry.value;
  }
  return nullptr;
}

void ResponseHeaders::remove(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return equalsIgnoreCase(e.name, name); });
}

}  // namespace quillbox::core
