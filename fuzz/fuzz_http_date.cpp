// The HTTP date parser and writer. Properties: a text that parses is written back the same,
// apart from the day name, which the parser does not check against the date (and a leap
// second, which the writer cannot show); and every instant from year 0 to 9999 written as a
// date parses back to itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/http_date.hpp"
#include "property.hpp"

using quillbox::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (std::optional<std::time_t> parsed = quillbox::core::parseHttpDate(input)) {
    require(input.size() == quillbox::core::kHttpDateLength, "a date has the fixed length");
    if (input.substr(23, 2) != "60") {
      std::string written = quillbox::core::formatHttpDate(*parsed);
      require(written.substr(3) == input.substr(3), "a parsed date is written back the same");
    }
  }
  if (size >= 8) {
    std::int64_t raw = 0;
    std::memcpy(&raw, data, 8);
    // From 0000-01-01 to 9999-12-31, the years the form can write.
    constexpr std::int64_t kFirst = -62167219200;
    constexpr std::int64_t kLast = 253402300799;
    std::uint64_t span = static_cast<std::uint64_t>(kLast - kFirst) + 1;
    auto instant = static_cast<std::time_t>(
        kFirst + static_cast<std::int64_t>(static_cast<std::uint64_t>(raw) % span));
    std::string written = quillbox::core::formatHttpDate(instant);
    require(written.size() == quillbox::core::kHttpDateLength,
            "a written date has the fixed length");
    require(quillbox::core::parseHttpDate(written) == instant, "a written date parses back");
  }
  return 0;
}
