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

template <typename Drop>
void ResponseHeaders::dropIf(std::size_t from, Drop drop) {
  auto live = entries_.begin() + static_cast<std::ptrdiff_t>(count_);
  // Swapping, not moving, keeps the dropped strings' storage as spares past the live ones.
  auto kept = entries_.begin() + static_cast<std::ptrdiff_t>(from);
  for (auto it = kept; it != live; ++it) {
    if (drop(*it)) continue;
    if (it != kept) std::swap(*it, *kept);
    ++kept;
  }
  count_ = static_cast<std::size_t>(kept - entries_.begin());
}

void ResponseHeaders::add(std::string_view name, std::string_view value) {
  if (count_ == entries_.size()) entries_.emplace_back();
  Entry& entry = entries_[count_++];
  entry.name = name;
  entry.value.assign(value);
}

void ResponseHeaders::set(std::string_view name, std::string_view value) {
  auto live = entries_.begin() + static_cast<std::ptrdiff_t>(count_);
  auto first = std::find_if(entries_.begin(), live,
                            [&](const Entry& e) { return equalsIgnoreCase(e.name, name); });
  if (first == live) return add(name, value);
  first->value.assign(value);
  dropIf(static_cast<std::size_t>(first - entries_.begin()) + 1,
         [&](const Entry& e) { return equalsIgnoreCase(e.name, name); });
}

const std::string* ResponseHeaders::get(std::string_view name) const {
  for (const Entry& entry : *this) {
    if (equalsIgnoreCase(entry.name, name)) return &entry.value;
  }
  return nullptr;
}

void ResponseHeaders::remove(std::string_view name) {
  dropIf(0, [&](const Entry& e) { return equalsIgnoreCase(e.name, name); });
}

void ResponseHeaders::clear() {
  for (std::size_t i = 0; i < count_; ++i) {
    std::string& value = entries_[i].value;
    if (value.capacity() > kKeptValueCapacity) std::string().swap(value);
  }
  count_ = 0;
}

}  // namespace quillbox::core
