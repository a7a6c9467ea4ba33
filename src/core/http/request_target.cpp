/*
 * Cuts a raw request target into path and query without copying or decoding: the fragment goes
 * first, so a "?" inside it starts no query.
 */
#include "core/http/request_target.hpp"

#include "core/http/headers.hpp"

namespace quillbox::core {

TargetParts splitTarget(std::string_view target) {
  std::size_t fragment = target.find('#');
  if (fragment != std::string_view::npos) target = target.substr(0, fragment);
  std::size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  if (startsWithIgnoreCase(path, "http://") || startsWithIgnoreCase(path, "https://")) {
    std::size_t authority = path.find("//") + 2;
    std::size_t slash = path.find('/', authority);
    path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
  }
  return {path, query};
}

}  // namespace quillbox::core
