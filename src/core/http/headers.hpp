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
// held as views; values are owned. A cleared set keeps its value strings for the next response,
// so a connection's usual headers are written into storage it already has, without allocating.
class ResponseHeaders {
 public:
  struct Entry {
    std::string_view name;
    std::string value;
  };

  // Replaces every field of that name with one field at the first one's place (or at the end).
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  const std::string* get(std::string_view name) const;
  void remove(std::string_view name);
  void clear();
  bool empty() const { return count_ == 0; }

  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.begin() + static_cast<std::ptrdiff_t>(count_); }

 private:
  // Spare strings longer than this are let go at clear(), so that one long value does not stay
  // with the connection.
  static constexpr std::size_t kKeptValueCapacity = 256;

  // Drops the live entries for which drop(entry) holds, keeping the order of the others.
  template <typename Drop>
  void dropIf(std::size_t from, Drop drop);

  // entries_[0, count_) are the fields; the rest are spare strings.
  std::vector<Entry> entries_;
  std::size_t count_ = 0;
};

}  // namespace quillbox::core
