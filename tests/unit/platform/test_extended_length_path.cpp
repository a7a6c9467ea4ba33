/*
 * Checks two path functions on plain strings; the tests themselves touch no disk. Most cases go
 * through one table runner, which gives extendedLengthPath a path and a working directory and
 * compares the result with the expected prefixed path, or with nullopt for a refusal. The tables
 * differ in the kind of path and in the working directory. The last test takes isWholeSystemPath
 * to its length limit and through prefixes that do or do not lift it.
 */
#include "platform/extended_length_path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox::platform {
namespace {

using namespace std::string_literals;

struct Case {
  std::string path;
  std::optional<std::string> extended;  // nullopt: refused
};

// Failures are non-fatal, so one wrong row does not hide the rows after it.
void expectAll(std::string_view workingDirectory, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(extendedLengthPath(c.path, workingDirectory), c.extended)
        << "path: " << c.path << ", working directory: " << workingDirectory;
  }
}

TEST(ExtendedLengthPath, RelativePathsGoBelowTheWorkingDirectory) {
  // Dot segments are resolved as text: in static/./sub/../app.js the single dot vanishes and sub
  // cancels against the two dots, which leaves static\app.js. Windows does not normalise a
  // prefixed path, so forward slashes and doubled or trailing separators must already be gone.
  expectAll(R"(C:\work\run)",
            {
                {R"(docs\alice\s1\a.txt)", R"(\\?\C:\work\run\docs\alice\s1\a.txt)"},
                {"docs/alice//s1/", R"(\\?\C:\work\run\docs\alice\s1)"},
                {"static/./sub/../app.js", R"(\\?\C:\work\run\static\app.js)"},
                {"", R"(\\?\C:\work\run)"},
                {".", R"(\\?\C:\work\run)"},
                {"..", R"(\\?\C:\work)"},
                // Never above the volume.
                {R"(..\..\..\..\x)", R"(\\?\C:\x)"},
                // Rooted: the working directory's volume only.
                {R"(\top\x)", R"(\\?\C:\top\x)"},
                {"/", R"(\\?\C:\)"},
                // Drive-relative: the working directory on its own drive,
                // the root elsewhere.
                {"C:", R"(\\?\C:\work\run)"},
                {"c:x", R"(\\?\C:\work\run\x)"},
                {"D:x", R"(\\?\D:\x)"},
            });
}

TEST(ExtendedLengthPath, AbsolutePathsAreNormalisedBehindThePrefix) {
  // The share is part of the root, so two dots stop there: //host/share/../x gives x on the share,
  // just as C:\a\..\..\b gives b on the drive.
  expectAll(R"(C:\work)", {
                              {R"(D:\data\x)", R"(\\?\D:\data\x)"},
                              {"d:/data//x/", R"(\\?\D:\data\x)"},
                              {R"(C:\)", R"(\\?\C:\)"},
                              {R"(C:\a\..\..\b)", R"(\\?\C:\b)"},
                              {R"(\\host\share\dir\f.txt)", R"(\\?\UNC\host\share\dir\f.txt)"},
                              {"//host/share/../x", R"(\\?\UNC\host\share\x)"},
                              {R"(\\host\share)", R"(\\?\UNC\host\share\)"},
                              {R"(\\.\C:\a\..\b)", R"(\\?\C:\b)"},
                              {"//?/C:/a", R"(\\?\C:\a)"},
                              {R"(\??\C:\x)", R"(\\?\C:\x)"},
                              // Already extended: the system takes it as it is, so do we.
                              {R"(\\?\C:\a\..\b. )", R"(\\?\C:\a\..\b. )"},
                              // A share needs its name.
                              {R"(\\host)", std::nullopt},
                              {R"(\\host\)", std::nullopt},
                              {R"(\\\share)", std::nullopt},
                              {R"(\\.)", std::nullopt},
                          });
}

TEST(ExtendedLengthPath, NamesKeepTheirTrailingDotsAndSpacesAndAreNoDevices) {
  expectAll(R"(C:\w)", {
                           {"report.pdf. ", R"(\\?\C:\w\report.pdf. )"},
                           {R"(dots...\x)", R"(\\?\C:\w\dots...\x)"},
                           {"...", R"(\\?\C:\w\...)"},
                           {"CON", R"(\\?\C:\w\CON)"},
                           {" staged", R"(\\?\C:\w\ staged)"},
                       });
}

TEST(ExtendedLengthPath, OtherWorkingDirectories) {
  // With a share as working directory the volume is \\srv\share, so run is the only level that two
  // steps up can remove.
  expectAll(R"(\\srv\share\run)", {
                                      {R"(docs\a)", R"(\\?\UNC\srv\share\run\docs\a)"},
                                      {R"(\x)", R"(\\?\UNC\srv\share\x)"},
                                      {R"(..\..\x)", R"(\\?\UNC\srv\share\x)"},
                                  });
  expectAll(R"(\\?\C:\long\run)", {{"docs", R"(\\?\C:\long\run\docs)"}});
  expectAll(R"(\\?\UNC\srv\share\run)", {{R"(..\x)", R"(\\?\UNC\srv\share\x)"}});
  // Without an absolute working directory only absolute paths can be made.
  expectAll("work", {{"docs", std::nullopt}, {R"(\x)", std::nullopt}, {R"(C:\x)", R"(\\?\C:\x)"}});
  expectAll("", {{"docs", std::nullopt}});
}

TEST(ExtendedLengthPath, APathWithANulIsRefused) {
  // The s suffix makes strings with their full length; a plain literal would end at the NUL and
  // test only the text before it.
  expectAll(R"(C:\w)", {{"a\0b"s, std::nullopt}, {"\\\\?\\C:\\a\0"s, std::nullopt}});
}

TEST(WholeSystemPath, ShortOrPrefixed) {
  const std::u16string prefix = uR"(\\?\)";
  // 259 characters are the most a plain path may have, since the Windows limit of 260 counts the
  // terminating NUL.
  EXPECT_TRUE(isWholeSystemPath(std::u16string_view(std::u16string(259, u'a'))));
  EXPECT_FALSE(isWholeSystemPath(std::u16string_view(std::u16string(260, u'a'))));
  EXPECT_TRUE(isWholeSystemPath(std::u16string_view(prefix + std::u16string(700, u'a'))));
  EXPECT_FALSE(isWholeSystemPath(std::u16string_view(u"//?/" + std::u16string(700, u'a'))));
  EXPECT_FALSE(isWholeSystemPath(std::u16string_view(uR"(\\.\)" + std::u16string(700, u'a'))));
}

}  // namespace
}  // namespace quillbox::platform
