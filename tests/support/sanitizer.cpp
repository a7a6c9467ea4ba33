#include "support/sanitizer.hpp"

#include <gtest/gtest.h>

#include <array>

namespace quillbox::testing {

std::string sanitizerReport(std::string_view text) {
  // The first line of each kind of report; a UBSan report starts with the source position
  // before "runtime error:", so it is taken from the start of that line. A ThreadSanitizer
  // report is a warning (a race), an error (a crash) or, when the checker cannot run, fatal.
  constexpr std::array<std::string_view, 7> kMarkers = {
      "ERROR: AddressSanitizer",  "ERROR: LeakSanitizer",
      "runtime error:",           "SUMMARY: UndefinedBehaviorSanitizer",
      "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer",
      "FATAL: ThreadSanitizer"};
  std::size_t first = std::string_view::npos;
  for (std::string_view marker : kMarkers)
    first = std::min(first, text.find(marker));
  if (first == std::string_view::npos) return {};
  std::size_t lineStart = text.rfind('\n', first);
  lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
  return std::string(text.substr(lineStart));
}

void expectNoSanitizerReport(std::string_view text, std::string_view who) {
  std::string report = sanitizerReport(text);
  if (report.empty()) return;
  constexpr std::size_t kShown = 8000;
  ADD_FAILURE() << who << " wrote a sanitizer report to its standard error:\n"
                << report.substr(0, kShown) << (report.size() > kShown ? "\n..." : "");
}

}  // namespace quillbox::testing
