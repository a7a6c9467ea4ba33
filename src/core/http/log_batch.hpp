#pragma once

#include <string>
#include <string_view>

namespace quillbox::core {

// Where a batch of whole log lines is handed to the operating system in one write.
class LineOutput {
 public:
  virtual ~LineOutput() = default;
  virtual void writeLines(std::string_view lines) = 0;
};

// Complete request-log lines whose replies have not been sent yet. One event loop owns one
// batch: its connections add their lines as requests finish and write the batch just before
// any reply goes out, so that the lines of all replies the loop sends in one turn reach the
// output in a single write. Used by one thread only.
class LogBatch {
 public:
  LogBatch() = default;
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;

  // Adds a whole line. Lines of another output first go out on their own.
  void add(LineOutput& output, std::string_view line);
  // The same without a copy: append exactly one whole line to the returned buffer, then call
  // added().
  std::string& bufferFor(LineOutput& output);
  void added();
  // Room to assemble a line in before it is added; kept between lines.
  std::string& scratch() { return scratch_; }

  bool empty() const { return lines_.empty(); }
  // Bytes held.
  std::size_t size() const { return lines_.size(); }

  // Hands every held line to its output, in the order they were added.
  void flush();

 private:
  LineOutput* output_ = nullptr;
  std::string lines_;
  std::string scratch_;
};

}  // namespace quillbox::core
