#include "support/required_tests.hpp"

#include <cstdlib>
#include <string_view>

namespace quillbox::testing {

bool allTestsRequired() {
  const char* value = std::getenv("QUILLBOX_REQUIRE_ALL_TESTS");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace quillbox::testing
