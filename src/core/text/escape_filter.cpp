#include "core/text/escape_filter.hpp"

namespace quillbox::core {
namespace {

constexpr char kEscape = '\x1b';

bool endsSequence(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '@';
}

}  // namespace

void appendWithoutEscapes(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t escape = text.find(kEscape, i);
    if (escape == std::string_view::npos) {
      out.append(text.substr(i));
      return;
    }
    out.append(text.substr(i, escape - i));
    i = escape + 1;
    if (i == text.size()) return;
    if (text[i] != '[') {
      ++i;
      continue;
    }
    // An unterminated sequence runs to the end of the text.
    ++i;
    while (i < text.size() && !endsSequence(text[i]))
      ++i;
    if (i < text.size()) ++i;
  }
}

EscapeFilter::EscapeFilter(std::unique_ptr<platform::OutputWriter> inner)
    : inner_(std::move(inner)) {}

std::optional<std::string> EscapeFilter::write(std::string_view bytes) {
  if (bytes.find(kEscape) == std::string_view::npos) {
    (void)inner_->write(bytes);
    return std::nullopt;
  }
  scratch_.clear();
  appendWithoutEscapes(scratch_, bytes);
  // One write for the whole line, so that it reaches the output in one piece.
  if (!scratch_.empty()) (void)inner_->write(scratch_);
  return std::nullopt;
}

}  // namespace quillbox::core
