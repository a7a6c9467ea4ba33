#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillbox::core {

// Finds the Origin and Host fields of a request head that the reader refuses for its length,
// so that the refusal can still tell whether a page of another origin sent it: browsers put
// Origin after the credentials, which may be what made the head too long. Takes the head from
// its first byte, in pieces of any size, and keeps the first value of each field (up to 256
// bytes), trimmed.
class HeadFieldScan {
 public:
  // Takes bytes until the blank line that ends the head; returns how many it took.
  std::size_t feed(std::string_view bytes);
  bool ended() const { return state_ == State::ended; }
  const std::string& origin() const { return origin_; }
  const std::string& host() const { return host_; }

 private:
  enum class State { lineStart, blankLine, name, value, ended };
  static constexpr std::size_t kValueLimit = 256;

  void endValue();

  State state_ = State::lineStart;
  std::string name_;
  std::string* value_ = nullptr;  // the field being kept, if any
  bool originFound_ = false;
  bool hostFound_ = false;
  std::string origin_;
  std::string host_;
};

}  // namespace quillbox::core
