#include "core/http/log_batch.hpp"

namespace quillbox::core {
namespace {

// A batch that grew this large (a busy loop with long paths) goes out before it grows more;
// its replies are still waiting, so the order of lines and replies is kept.
constexpr std::size_t kFlushAt = 64 * 1024;
// Capacity kept between turns.
constexpr std::size_t kKeepCapacity = 256 * 1024;

}  // namespace

void LogBatch::add(LineOutput& output, std::string_view line) {
  bufferFor(output).append(line);
  added();
}

std::string& LogBatch::bufferFor(LineOutput& output) {
  if (output_ != &output) {
    flush();
    output_ = &output;
  }
  return lines_;
}

void LogBatch::added() {
  if (lines_.size() >= kFlushAt) flush();
}

void LogBatch::flush() {
  if (lines_.empty()) return;
  output_->writeLines(lines_);
  lines_.clear();
  if (lines_.capacity() > kKeepCapacity) std::string().swap(lines_);
}

}  // namespace quillbox::core
