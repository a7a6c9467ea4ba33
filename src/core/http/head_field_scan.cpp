#include "core/http/head_field_scan.hpp"

#include "core/text/ascii_text.hpp"

namespace quillbox::core {

std::size_t HeadFieldScan::feed(std::string_view bytes) {
  std::size_t taken = 0;
  while (taken < bytes.size() && state_ != State::ended) {
    char c = bytes[taken++];
    switch (state_) {
      case State::lineStart:
        if (c == '\n') {
          state_ = State::ended;
        } else if (c == '\r') {
          state_ = State::blankLine;
        } else {
          name_.assign(1, asciiLower(c));
          state_ = State::name;
        }
        break;
      case State::blankLine:
        // A line of a lone carriage return ends the head as a blank line does.
        state_ = c == '\n' ? State::ended : State::name;
        name_.clear();
        break;
      case State::name:
        if (c == '\n') {
          state_ = State::lineStart;
        } else if (c == ':') {
          value_ = nullptr;
          if (name_ == "origin" && !originFound_) value_ = &origin_, originFound_ = true;
          if (name_ == "host" && !hostFound_) value_ = &host_, hostFound_ = true;
          state_ = State::value;
        } else if (name_.size() < 8) {
          name_.push_back(asciiLower(c));
        } else {
          name_ = "-";  // longer than any name looked for
        }
        break;
      case State::value:
        if (c == '\n') {
          endValue();
          state_ = State::lineStart;
        } else if (value_ && value_->size() < kValueLimit &&
                   !(value_->empty() && isSpaceOrTab(c))) {
          value_->push_back(c);
        }
        break;
      case State::ended: break;
    }
  }
  return taken;
}

void HeadFieldScan::endValue() {
  if (!value_) return;
  while (!value_->empty() && (value_->back() == '\r' || isSpaceOrTab(value_->back())))
    value_->pop_back();
  value_ = nullptr;
}

}  // namespace quillbox::core
