#pragma once

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "core/periodic_tasks.hpp"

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
    for (const Task& task : tasks_) task.run();
  }
  const std::vector<Task>& tasks() const { return tasks_; }

 private:
  std::vector<Task> tasks_;
};

}  // namespace quillbox::hosting::testing
