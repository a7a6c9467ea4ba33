#include "access/access_startup.hpp"

#include "access/key_file.hpp"
#include "access/key_file_watch.hpp"

namespace quillbox::access {

std::shared_ptr<AccessControl> startAccessControl(const AccessSettings& settings,
                                                  core::PeriodicTasks& tasks, std::string& reason,
                                                  core::MetricsShard* metrics) {
  std::optional<std::string> content = readKeyFile(settings.keyFile, reason);
  if (!content) return nullptr;
  std::optional<KeySet> keys = keySetOfFile(settings.keyFile, *content, reason);
  if (!keys) return nullptr;
  auto control = std::make_shared<AccessControl>(settings.rules, std::move(*keys));
  auto watch =
      std::make_shared<KeyFileWatch>(settings.keyFile, std::move(*content), control, metrics);
  tasks.every(kKeyFilePollInterval, [watch] { watch->poll(); });
  return control;
}

}  // namespace quillbox::access
