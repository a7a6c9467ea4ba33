#include "hosting/media_types.hpp"

#include <fstream>
#include <iterator>

#include "core/text/ascii_text.hpp"
#include "platform/paths.hpp"

namespace quillbox::hosting {
namespace {

struct BuiltIn {
  std::string_view extension;
  std::string_view type;
};

constexpr BuiltIn kBuiltIn[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
};

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// Takes the next blank-separated word off the front of rest; empty at the end.
std::string_view nextWord(std::string_view& rest) {
  while (!rest.empty() && isBlank(rest.front())) {
    rest.remove_prefix(1);
  }
  std::size_t end = 0;
  while (end < rest.size() && !isBlank(rest[end])) {
    ++end;
  }
  std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  return word;
}

// Calls visit(line) for each line that is not blank and not a "#" comment.
template <class Visit>
void forEachLine(std::string_view text, Visit&& visit) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = core::trimmedBy(text.substr(0, end), isBlank);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.front() != '#') visit(line);
  }
}

// The ".ext" of a glob of the form "*.ext"; empty for every other glob, since only a plain
// extension can match a lookup by extension.
std::string_view extensionOfGlob(std::string_view glob) {
  if (glob.size() < 3 || glob[0] != '*' || glob[1] != '.') return {};
  std::string_view extension = glob.substr(1);
  if (extension.substr(1).find_first_of("*?[]./\\") != std::string_view::npos) return {};
  return extension;
}

// Splits at the first ":"; two empty parts when there is none.
std::pair<std::string_view, std::string_view> splitAtColon(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return {{}, {}};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

}  // namespace

std::vector<HostTable> usualHostTables() {
  return {
      {"/usr/local/share/mime/globs2", HostTableFormat::mimeInfoGlobs2},
      {"/usr/share/mime/globs2", HostTableFormat::mimeInfoGlobs2},
      {"/usr/local/share/mime/globs", HostTableFormat::mimeInfoGlobs},
      {"/usr/share/mime/globs", HostTableFormat::mimeInfoGlobs},
      {"/etc/mime.types", HostTableFormat::mimeTypes},
      {"/etc/apache2/mime.types", HostTableFormat::mimeTypes},
      {"/etc/apache/mime.types", HostTableFormat::mimeTypes},
      {"/etc/httpd/conf/mime.types", HostTableFormat::mimeTypes},
      {"/usr/local/etc/mime.types", HostTableFormat::mimeTypes},
  };
}

MediaTypes::MediaTypes() {
  for (const BuiltIn& entry : kBuiltIn) {
    byExtension_.emplace(std::string(entry.extension), std::string(entry.type));
  }
}

MediaTypes MediaTypes::withHostTables(const std::vector<HostTable>& tables) {
  MediaTypes types;
  for (const HostTable& table : tables) {
    std::ifstream in(table.path, std::ios::binary);
    if (!in) continue;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    types.addHostTable(text, table.format);
  }
  return types;
}

void MediaTypes::addIfMissing(std::string_view extension, std::string_view type) {
  if (extension.size() < 2 || type.find('/') == std::string_view::npos) return;
  if (byExtension_.find(extension) != byExtension_.end()) return;
  std::string value(type);
  // Host tables name text types without a charset; the site's text is UTF-8.
  if (value.starts_with("text/") &&
      core::asciiLowered(value).find("charset=") == std::string::npos) {
    value += "; charset=utf-8";
  }
  byExtension_.emplace(std::string(extension), std::move(value));
}

void MediaTypes::addHostTable(std::string_view text, HostTableFormat format) {
  forEachLine(text, [&](std::string_view line) {
    switch (format) {
      case HostTableFormat::mimeInfoGlobs2: {
        // Lines come sorted by weight, so the first type given for a glob is the preferred one.
        auto [weight, rest] = splitAtColon(line);
        auto [type, globAndFlags] = splitAtColon(rest);
        std::string_view glob = globAndFlags.substr(0, globAndFlags.find(':'));
        if (!weight.empty()) addIfMissing(extensionOfGlob(glob), type);
        break;
      }
      case HostTableFormat::mimeInfoGlobs: {
        auto [type, glob] = splitAtColon(line);
        addIfMissing(extensionOfGlob(glob), type);
        break;
      }
      case HostTableFormat::mimeTypes: {
        std::string_view rest = line;
        std::string_view type = nextWord(rest);
        for (std::string_view word = nextWord(rest); !word.empty(); word = nextWord(rest)) {
          if (word.find_first_of("./\\") == std::string_view::npos) {
            addIfMissing("." + std::string(word), type);
          }
        }
        break;
      }
    }
  });
}

std::optional<std::string_view> MediaTypes::forFileName(std::string_view fileName) const {
  constexpr std::string_view kSeparators =
      platform::kPathRules == platform::PathRules::windows ? "/\\" : "/";
  std::size_t slash = fileName.find_last_of(kSeparators);
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  std::size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view extension = fileName.substr(dot);
  auto found = byExtension_.find(extension);
  if (found == byExtension_.end()) found = byExtension_.find(core::asciiLowered(extension));
  if (found == byExtension_.end()) return std::nullopt;
  return std::string_view(found->second);
}

}  // namespace quillbox::hosting
