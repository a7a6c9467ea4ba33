#pragma once

#include <memory>
#include <string>

#include "access/access_control.hpp"
#include "access/access_settings.hpp"
#include "core/http/periodic_tasks.hpp"
#include "core/metrics/metrics_shard.hpp"

namespace quillbox::access {

// Loads the key file and has tasks follow it for changes. Null, with the reason (which file,
// what is wrong), when the file cannot be read or holds no usable key: the service must not
// start then.
// Key file reloads are counted into metrics, when given.
std::shared_ptr<AccessControl> startAccessControl(const AccessSettings& settings,
                                                  core::PeriodicTasks& tasks, std::string& reason,
                                                  core::MetricsShard* metrics = nullptr);

}  // namespace quillbox::access
