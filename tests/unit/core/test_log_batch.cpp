#include "core/http/log_batch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillbox::core {
namespace {

struct Recorder final : LineOutput {
  std::vector<std::string> writes;
  void writeLines(std::string_view lines) override { writes.emplace_back(lines); }
};

TEST(LogBatch, LinesOfAnotherOutputDoNotShareAWrite) {
  Recorder first, second;
  LogBatch batch;
  batch.add(first, "a\n");
  batch.add(first, "b\n");
  batch.add(second, "c\n");  // the held lines of first go out before this one is kept
  EXPECT_EQ(first.writes, std::vector<std::string>{"a\nb\n"});
  EXPECT_TRUE(second.writes.empty());
  batch.flush();
  EXPECT_EQ(second.writes, std::vector<std::string>{"c\n"});
  EXPECT_TRUE(batch.empty());
}

TEST(LogBatch, ALargeBatchGoesOutBeforeItGrowsFurther) {
  Recorder output;
  LogBatch batch;
  std::string line(1000, 'x');
  line.back() = '\n';
  std::size_t added = 0;
  while (output.writes.empty() && added < 1000) {
    batch.add(output, line);
    ++added;
  }
  ASSERT_EQ(output.writes.size(), 1u);
  EXPECT_EQ(output.writes[0].size(), added * line.size());  // whole lines only
  EXPECT_TRUE(batch.empty());
}

}  // namespace
}  // namespace quillbox::core
