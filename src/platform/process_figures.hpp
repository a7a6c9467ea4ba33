#pragma once

#include <cstdint>
#include <optional>

namespace quillbox::platform {

// The process's own figures for the metrics; each is left out where the system cannot tell it.
struct ProcessFigures {
  std::optional<double> cpuSeconds;  // user and system time
  std::optional<std::uint64_t> residentBytes;
  std::optional<std::uint64_t> virtualBytes;
  std::optional<std::uint64_t> openDescriptors;  // open handles on Windows
  std::optional<std::uint64_t> descriptorLimit;
  std::optional<double> startTime;  // seconds since the Unix epoch
};

ProcessFigures readProcessFigures();

}  // namespace quillbox::platform
