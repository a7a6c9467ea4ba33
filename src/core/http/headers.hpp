#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillbox::core {

bool sameLengthEqualsIgnoreCase(std::string_view a, std::string_view b);
// ASCII case-insensitive equality, as HTTP compares header names. Inline for the length test,
// which settles most comparisons of header names.
inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sameLengthEqualsIgnoreCase(a, b);
}
// ASCII case-insensitive prefix test.
bool startsWithIgnoreCase(std::string_view text, std::string_view prefix);

struct HeaderField {
  std::string_view name;
  std::string_view value;
};

// The request's header fields as received; the views point into the connection's read buffer.
class RequestHeaders {
 public:
  void add(std::string_view name, std::string_view value) { fields_.push_back({name, value}); }
  void clear() { fields_.clear(); }
  // The first field of that name, or nullptr.
  const HeaderField* find(std::string_view name) const;
  // The first field's value; empty when the field is missing (the two count alike here).
  std::string_view value(std::string_view name) const;
  bool has(std::string_view name) const { return find(name) != nullptr; }
  void remove(std::string_view name);

  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  std::size_t size() const { return fields_.size(); }

 private:
  std::vector<HeaderField> fields_;
};

// Response headers in insertion order. Names are string literals of this program, so they are
// held as views; values are owned.
class ResponseHeaders {
 public:
  struct Entry {
    std::string_view name;
    std::string value;
  };

  // Replaces every field of that name with one field at the first one's place (or at the end).
  void set(std::string_view name, std::string value);
  void add(std::string_view name, std::string value) {
    entries_.push_back({name, std::move(value)});
  }
  const std::string* get(std::string_view name) const;
  void remove(std::string_view name);
  void clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }

  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace quillbox::core
