#include "access/key_file_watch.hpp"

#include "access/key_file.hpp"
#include "core/http/console_log.hpp"

namespace quillbox::access {

void KeyFileWatch::poll() {
  std::string reason;
  std::optional<std::string> content = readKeyFile(path_, reason);
  if (content == lastContent_) return;
  lastContent_ = content;
  if (!content) {
    if (metrics_) metrics_->count(core::MetricEvent::keyReloadFailed);
    core::writeStderrLine(reason + "; the keys in force stay");
    return;
  }
  std::optional<KeySet> keys = keySetOfFile(path_, *content, reason);
  if (!keys) {
    if (metrics_) metrics_->count(core::MetricEvent::keyReloadFailed);
    core::writeStderrLine(reason + "; the keys in force stay");
    return;
  }
  std::size_t count = keys->size();
  control_->replaceKeys(std::move(*keys));
  if (metrics_) metrics_->count(core::MetricEvent::keyReloadSucceeded);
  core::writeStderrLine("key file " + path_ + ": " + std::to_string(count) +
                        (count == 1 ? " key" : " keys") + " now in force");
}

}  // namespace quillbox::access
