#pragma once

#include <string_view>

namespace quillbox::core {

struct TargetParts {
  std::string_view path;   // not decoded; "" for an authority-form target
  std::string_view query;  // after the first "?", without the fragment
};

// Splits a request target. An absolute-form target ("http://host/p?q") yields its path
// ("/p", or "/" when it has none), as a proxy-style client means it.
TargetParts splitTarget(std::string_view target);

}  // namespace quillbox::core
