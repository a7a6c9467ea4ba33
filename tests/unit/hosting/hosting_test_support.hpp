#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/http/periodic_tasks.hpp"
#include "core/http/request_context.hpp"
#include "core/http/route_table.hpp"
#include "support/in_process.hpp"

namespace quillbox::hosting::testing {

// Keeps the registered tasks so that a test runs them when it chooses.
class ManualPeriodicTasks final : public core::PeriodicTasks {
 public:
  struct Task {
    std::chrono::milliseconds interval;
    std::function<void()> run;
  };

  void every(std::chrono::milliseconds interval, std::function<void()> task) override {
    tasks_.push_back({interval, std::move(task)});
  }
  void runAll() const {
    for (const Task& task : tasks_)
      task.run();
  }
  const std::vector<Task>& tasks() const { return tasks_; }

 private:
  std::vector<Task> tasks_;
};

// A finished response, copied out of its context; a file body is read into body.
struct Reply {
  int status = 0;
  core::ResponseHeaders headers;
  std::string body;
  std::optional<core::FileSlice> file;

  std::optional<std::string> header(std::string_view name) const {
    const std::string* value = headers.get(name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
  }
};

inline Reply snapshot(const core::Response& response) {
  Reply reply{response.status, response.headers, response.body, response.file};
  if (response.file) {
    reply.body.assign(response.file->length, '\0');
    reply.body.resize(
        response.file->file->readAt(response.file->offset, reply.body.data(), reply.body.size()));
  }
  return reply;
}

inline Reply runRequest(const core::RouteTable& table,
                        quillbox::testing::InProcessRequest request) {
  quillbox::testing::InProcessExchange exchange(std::move(request));
  return snapshot(exchange.run(table).response);
}

// Sets a file's modification time; nanos lets a test place it inside a second.
inline void setModified(const std::filesystem::path& file, std::time_t seconds,
                        std::chrono::nanoseconds nanos = {}) {
  auto at = std::chrono::sys_seconds(std::chrono::seconds(seconds)) + nanos;
  std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(at));
}

// Runs the test inside a working directory and goes back afterwards.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& dir)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace quillbox::hosting::testing
