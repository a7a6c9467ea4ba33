#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox::hosting {

// The formats of the media-type tables that hosts provide.
enum class HostTableFormat {
  mimeInfoGlobs2,  // shared MIME-info "weight:type:glob[:flags]" lines
  mimeInfoGlobs,   // shared MIME-info "type:glob" lines
  mimeTypes,       // "type ext ext ..." lines
};

struct HostTable {
  std::string path;
  HostTableFormat format;
};

// The usual places of the host's tables, in the order they are consulted.
std::vector<HostTable> usualHostTables();

// Media types by file-name extension. Built once at start-up and only read afterwards.
class MediaTypes {
 public:
  // The built-in table alone.
  MediaTypes();
  // The built-in table plus the extensions it lacks from the given tables (earlier tables win;
  // missing or unreadable files are skipped).
  static MediaTypes withHostTables(const std::vector<HostTable>& tables);

  // The type for a file name by its extension (from its last "."), looked up as written and
  // then in lower case; nullopt when no table knows it or the name has no extension.
  std::optional<std::string_view> forFileName(std::string_view fileName) const;

  // Adds the entries of one table's text that are not known yet.
  void addHostTable(std::string_view text, HostTableFormat format);

 private:
  void addIfMissing(std::string_view extension, std::string_view type);

  std::map<std::string, std::string, std::less<>> byExtension_;  // ".ext" -> type
};

}  // namespace quillbox::hosting
