#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quillbox::core {

// Writes a short text of a foreseeable length straight onto the end of a string: the string
// grows once for the whole text and each piece is a plain copy, where one append per piece
// would check and grow the string every time. The room asked for is an estimate, not a
// promise: a piece that does not fit grows the string again.
class TextWriter {
 public:
  TextWriter(std::string& out, std::size_t room) : out_(out) {
    std::size_t used = out.size();
    out.resize(used + room);
    at_ = out.data() + used;
    end_ = out.data() + out.size();
  }
  ~TextWriter() { out_.resize(written()); }
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  void put(std::string_view text) {
    // An empty view may have no data pointer, which memcpy must not be given.
    if (text.empty()) return;
    if (text.size() > room()) grow(text.size());
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  void put(char c) {
    if (at_ == end_) grow(1);
    *at_++ = c;
  }
  void fill(char c, std::size_t count) {
    if (count > room()) grow(count);
    std::memset(at_, c, count);
    at_ += count;
  }
  void putNumber(std::uint64_t value) {
    constexpr std::size_t kDigits = 20;
    if (room() < kDigits) grow(kDigits);
    at_ = std::to_chars(at_, end_, value).ptr;
  }

 private:
  std::size_t room() const { return static_cast<std::size_t>(end_ - at_); }
  std::size_t written() const { return static_cast<std::size_t>(at_ - out_.data()); }
  void grow(std::size_t needed) {
    std::size_t used = written();
    out_.resize(used + needed + out_.size());
    at_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

  std::string& out_;
  char* at_;
  char* end_;
};

}  // namespace quillbox::core
