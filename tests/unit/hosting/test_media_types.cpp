#include "hosting/media_types.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace quillbox::hosting {
namespace {

struct LookupCase {
  std::string fileName;
  std::optional<std::string> type;
};

void expectLookups(const MediaTypes& types, const std::vector<LookupCase>& cases) {
  for (const LookupCase& c : cases) {
    std::optional<std::string_view> found = types.forFileName(c.fileName);
    EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt, c.type)
        << c.fileName;
  }
}

TEST(MediaTypes, BuiltInTable) {
  expectLookups(MediaTypes(), {
                                  {"a.avif", "image/avif"},
                                  {"a.css", "text/css; charset=utf-8"},
                                  {"a.gif", "image/gif"},
                                  {"a.htm", "text/html; charset=utf-8"},
                                  {"index.html", "text/html; charset=utf-8"},
                                  {"a.jpeg", "image/jpeg"},
                                  {"a.jpg", "image/jpeg"},
                                  {"app.js", "text/javascript; charset=utf-8"},
                                  {"mod.mjs", "text/javascript; charset=utf-8"},
                                  {"data.json", "application/json"},
                                  {"doc.pdf", "application/pdf"},
                                  {"a.png", "image/png"},
                                  {"icon.svg", "image/svg+xml"},
                                  {"prog.wasm", "application/wasm"},
                                  {"a.webp", "image/webp"},
                                  {"feed.xml", "text/xml; charset=utf-8"},
                              });
}

TEST(MediaTypes, ExtensionIsTakenFromTheLastDotOfTheFileName) {
  expectLookups(MediaTypes(), {
                                  // Looked up as written, then in lower case.
                                  {"INDEX.HTML", "text/html; charset=utf-8"},
                                  {"App.Js", "text/javascript; charset=utf-8"},
                                  {"/srv/static/sub/app.js", "text/javascript; charset=utf-8"},
                                  {"bundle.min.js", "text/javascript; charset=utf-8"},
                                  {"data.json.bak", std::nullopt},
                                  {"archive.tar.gz", std::nullopt},
                                  {"dir.d/README", std::nullopt},
                                  {"README", std::nullopt},
                                  {"trailing.", std::nullopt},
                                  {".js", "text/javascript; charset=utf-8"},
                                  {"", std::nullopt},
                              });
}

TEST(MediaTypes, HostTablesAddWhatTheBuiltInTableLacks) {
  testing::TempDir dir;
  dir.write("globs2",
            "# generated\n"
            "80:text/html:*.html\n"
            "50:text/x-python:*.py\n"
            "50:application/x-Thing:*.THING:cs\n"
            "40:text/x-csrc:*.c\n"
            "30:text/x-chdr:*.c\n"
            "50:image/x-gzeps:*.epsf.gz\n"
            "50:text/x-readme:README*\n"
            "50:application/x-wild:*.[ab]\n"
            "\n"
            "50:text/x-charset; charset=latin1:*.lat\n");
  dir.write("globs", "text/x-old:*.old\ntext/x-python:*.pyw\n");
  dir.write("mime.types",
            "# comments and types without extensions are skipped\n"
            "application/x-nothing\n"
            "application/x-bar\t\tbar  baz\r\n"
            "text/csv\t\t\t\tcsv\n"
            "text/x-other-python\tpy\n"
            "application/javascript\tjs\n");
  MediaTypes types = MediaTypes::withHostTables({
      {(dir.path() / "globs2").string(), HostTableFormat::mimeInfoGlobs2},
      {(dir.path() / "missing").string(), HostTableFormat::mimeInfoGlobs2},
      {(dir.path() / "globs").string(), HostTableFormat::mimeInfoGlobs},
      {(dir.path() / "mime.types").string(), HostTableFormat::mimeTypes},
  });
  expectLookups(types, {
                           // The built-in table wins over every host table.
                           {"a.html", "text/html; charset=utf-8"},
                           {"a.js", "text/javascript; charset=utf-8"},
                           // Text types get a charset unless they name one.
                           {"a.py", "text/x-python; charset=utf-8"},
                           {"a.lat", "text/x-charset; charset=latin1"},
                           {"a.csv", "text/csv; charset=utf-8"},
                           {"a.THING", "application/x-Thing"},
                           {"a.thing", std::nullopt},
                           // The first type given for an extension is kept.
                           {"a.c", "text/x-csrc; charset=utf-8"},
                           {"a.old", "text/x-old; charset=utf-8"},
                           {"a.pyw", "text/x-python; charset=utf-8"},
                           {"a.bar", "application/x-bar"},
                           {"a.baz", "application/x-bar"},
                           {"a.BAZ", "application/x-bar"},
                           // Globs that are not a plain extension cannot match one.
                           {"a.gz", std::nullopt},
                           {"a.a", std::nullopt},
                           {"README", std::nullopt},
                       });
}

TEST(MediaTypes, TheHostsOwnTablesKeepTheBuiltInTypes) {
  MediaTypes types = MediaTypes::withHostTables(usualHostTables());
  expectLookups(types, {
                           {"app.js", "text/javascript; charset=utf-8"},
                           {"index.html", "text/html; charset=utf-8"},
                           {"feed.xml", "text/xml; charset=utf-8"},
                           {"data.json", "application/json"},
                       });
}

}  // namespace
}  // namespace quillbox::hosting
