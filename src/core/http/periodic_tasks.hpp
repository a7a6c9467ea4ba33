#pragma once

#include <chrono>
#include <functional>

namespace quillbox::core {

// Where background refreshers and sweepers are registered; they run for the life of the
// process. The server implements it with timers on its event loop; tests may run tasks by hand.
class PeriodicTasks {
 public:
  virtual ~PeriodicTasks() = default;
  virtual void every(std::chrono::milliseconds interval, std::function<void()> task) = 0;
};

}  // namespace quillbox::core
