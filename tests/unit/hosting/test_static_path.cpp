#include "hosting/static_path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillbox::hosting {
namespace {

using platform::PathRules;

struct MappingCase {
  std::string input;
  std::optional<std::string> posix;
  std::optional<std::string> windows;
};

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

TEST(MapStaticPath, Table) {
  const std::string longName(5000, 'a');
  const std::vector<MappingCase> cases = {
      // The root and the trailing-slash rule.
      {"/", "", ""},
      {"", "", ""},
      {"//", "", ""},
      {"/app.js", "/app.js", "/app.js"},
      {"/app.js/", "/app.js", "/app.js"},
      {"/app.js///", "/app.js", "/app.js"},
      {"app.js", "/app.js", "/app.js"},
      {"/sub", "/sub", "/sub"},
      {"/sub/", "/sub", "/sub"},
      {"//a///b//", "/a/b", "/a/b"},
      {"/App.JS", "/App.JS", "/App.JS"},
      // Dot segments, never above the root.
      {"/a/./b", "/a/b", "/a/b"},
      {"/./././a", "/a", "/a"},
      {"/a/.", "/a", "/a"},
      {"/a/../b", "/b", "/b"},
      {"/a/b/..", "/a", "/a"},
      {"/a/b/../../..", "", ""},
      {"/..", "", ""},
      {"/../", "", ""},
      {"/../../etc/passwd", "/etc/passwd", "/etc/passwd"},
      {"/a/../../../etc/passwd", "/etc/passwd", "/etc/passwd"},
      {"/...", "/...", "/..."},
      {"/..a/b..", "/..a/b..", "/..a/b.."},
      {"/.hidden", "/.hidden", "/.hidden"},
      // Percent-decoding comes first, so encoded dots and slashes cannot escape either.
      {"/%2e%2e/%2e%2e/etc/passwd", "/etc/passwd", "/etc/passwd"},
      {"/%2E%2E/x", "/x", "/x"},
      {"/..%2f..%2fetc%2fpasswd", "/etc/passwd", "/etc/passwd"},
      {"/a%2Fb", "/a/b", "/a/b"},
      {"/%2f%2f", "", ""},
      {"/%20x", "/ x", "/ x"},
      {"/caf%C3%A9.txt", "/caf\xC3\xA9.txt", "/caf\xC3\xA9.txt"},
      {"/%zz", "/%zz", "/%zz"},
      {"/%4", "/%4", "/%4"},
      {"/100%", "/100%", "/100%"},
      {"/a+b", "/a+b", "/a+b"},
      {"/a%3Fb", "/a?b", "/a?b"},
      // NUL bytes are refused wherever they appear.
      {"/%00", std::nullopt, std::nullopt},
      {"/app.js%00.png", std::nullopt, std::nullopt},
      {"/../%00", std::nullopt, std::nullopt},
      // Backslashes are separators only under Windows rules.
      {"/a\\..\\..\\b", "/a\\..\\..\\b", "/b"},
      {"/..\\secret", "/..\\secret", "/secret"},
      {"/%5c..%5c..%5cx", "/\\..\\..\\x", "/x"},
      {"/a\\b", "/a\\b", "/a/b"},
      {"/a/..\\b", "/a/..\\b", "/b"},
      {"/a\\.\\b", "/a\\.\\b", "/a/b"},
      {"/sub\\", "/sub\\", "/sub"},
      // Long paths are walked without limits and still stay below the root.
      {"/" + repeat("../", 3000) + "etc/passwd", "/etc/passwd", "/etc/passwd"},
      {repeat("/%2e%2e", 2000), "", ""},
      {repeat("/a", 4000) + repeat("/..", 3999), "/a", "/a"},
      {"/" + longName + "/", "/" + longName, "/" + longName},
  };
  for (const MappingCase& c : cases) {
    std::string shown = c.input.substr(0, 60);
    EXPECT_EQ(mapStaticPath(c.input, PathRules::posix), c.posix) << "posix: " << shown;
    EXPECT_EQ(mapStaticPath(c.input, PathRules::windows), c.windows) << "windows: " << shown;
  }
}

TEST(MapStaticPath, ResultNeverClimbsAboveTheRoot) {
  // Whatever the input, the result is "" or starts with "/" and has no ".." segment.
  const std::vector<std::string> attempts = {
      "/../..", "/..%2F..%2F", "/%2e%2e%2f%2e%2e%2f", "/a/%2e%2e/%2e%2e/%2e%2e/b", "/./../.",
      "..",     "../../x",     "/x/..%2f..%2f..%2fy",
  };
  for (const std::string& attempt : attempts) {
    for (PathRules rules : {PathRules::posix, PathRules::windows}) {
      std::optional<std::string> mapped = mapStaticPath(attempt, rules);
      ASSERT_TRUE(mapped) << attempt;
      EXPECT_TRUE(mapped->empty() || mapped->front() == '/') << attempt;
      EXPECT_EQ((*mapped + "/").find("/../"), std::string::npos) << attempt;
    }
  }
}

}  // namespace
}  // namespace quillbox::hosting
