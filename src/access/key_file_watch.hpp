#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "access/access_control.hpp"
#include "core/metrics/metrics_shard.hpp"

namespace quillbox::access {

// How often the key file is read again: a new key set is in force within this time.
inline constexpr std::chrono::milliseconds kKeyFilePollInterval{2000};

// Follows the key file for key rotation: each poll reads it, and a content that differs from
// the last one read replaces the key set. A change that cannot be read or holds no valid key set
// keeps the keys in force and is reported once, on one line of standard error; a good change
// is reported too. Polled from one background timer only.
class KeyFileWatch {
 public:
  // Reloads are counted into metrics, when given.
  KeyFileWatch(std::string path, std::string content, std::shared_ptr<AccessControl> control,
               core::MetricsShard* metrics = nullptr)
      : path_(std::move(path)),
        lastContent_(std::move(content)),
        control_(std::move(control)),
        metrics_(metrics) {}

  void poll();

 private:
  std::string path_;
  std::optional<std::string> lastContent_;  // nullopt: the last read failed
  std::shared_ptr<AccessControl> control_;
  core::MetricsShard* metrics_;
};

}  // namespace quillbox::access
