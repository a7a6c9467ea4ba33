#include "attachments/sanitize.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillbox::attachments {
namespace {

using namespace std::string_literals;

std::string repeated(std::size_t count, char c) {
  return std::string(count, c);
}

struct TokenCase {
  std::string input;
  std::string token;
};

TEST(SafePathToken, WorkedExamplesAndEdges) {
  const std::vector<TokenCase> cases = {
      {"alice", "alice"},
      {"  Alice Smith  ", "Alice_Smith"},
      {"a  b", "a_b"},
      {"a//b", "a__b"},
      {"a / b", "a___b"},
      {"a\\b/c", "a_b_c"},
      {"../../etc", "etc"},
      {".hidden-", "hidden"},
      {"release-2.0-", "release-2.0"},
      {"x..y", "x..y"},
      {"M\xC3\xBCller", "M_ller"},
      {"\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1", ""},
      {"...", ""},
      {"-_-", ""},
      {"   ", ""},
      {"", ""},
      // Different values that share a folder.
      {"a b", "a_b"},
      {"a?b", "a_b"},
      {"a/b", "a_b"},
      // One run, however mixed: punctuation, controls, non-ASCII and invalid bytes.
      {"a!?\t\x01\xC3\xBC\xFF\x80 %b", "a_b"},
      // A separator inside a run still counts on its own.
      {"a?/?b", "a___b"},
      {"Case.Kept", "Case.Kept"},
      {"\xC2\xA0"
       "alice\xE3\x80\x80",
       "alice"},
      {"\0a\0"s, "a"},
      {"..\\..\\x", "x"},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(safePathToken(c.input), c.token) << "input: " << c.input;
  }
}

TEST(SafePathToken, CutAt128Bytes) {
  const std::string a127 = repeated(127, 'a');
  const std::string a128 = repeated(128, 'a');
  const std::vector<TokenCase> cases = {
      {repeated(200, 'a'), a128},
      {a128, a128},
      {repeated(129, 'a'), a128},
      // A cut token may end with punctuation; trailing punctuation before the cut is trimmed.
      {a127 + "-b", a127 + "-"},
      {a127 + "?b", a127 + "_"},
      {a127 + ".", a127},
      {a128 + repeated(50, '-'), a128},
      {a128 + repeated(50, '-') + "b", a128},
      {a127 + repeated(50, '.') + "b", a127 + "."},
      // Leading punctuation does not count towards the cut.
      {repeated(300, '-') + a128 + "b", a128},
      {repeated(300, '\xFF') + "/" + a127 + "b", a127 + "b"},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(safePathToken(c.input), c.token) << "input: " << c.input;
  }
}

struct FilenameCase {
  std::string input;
  std::string posix;
  std::string windows;
};

TEST(SafeFilename, WorkedExamplesAndEdgesByPlatformRules) {
  const std::vector<FilenameCase> cases = {
      {" report.pdf ", "report.pdf", "report.pdf"},
      {"scans/2024/report.pdf", "report.pdf", "report.pdf"},
      {"dir/", "dir", "dir"},
      {"x/ y.txt", " y.txt", " y.txt"},
      {"my file (1).txt", "my file (1).txt", "my file (1).txt"},
      {".env", ".env", ".env"},
      {"/", "_", "_"},
      {"//", "_", "_"},
      {"", "", ""},
      {"..", "", ""},
      {"x/..", "", ""},
      {"x/../", "", ""},
      {"..\\x", ".._x", "x"},
      {"C:\\Users\\me\\a.txt", "C:_Users_me_a.txt", "a.txt"},
      {".", "", ""},
      {" \t ", "", ""},
      {"\\", "_", "_"},
      {"a\\..", "a_..", ""},
      {"C:", "C:", "_"},
      {"\\\\host\\share", "__host_share", "_"},
      {"...", "...", ""},
      {"Report.PDF", "Report.PDF", "Report.PDF"},
      {"a\x01\x7f"
       "b\xC3\xBC",
       "a\x01\x7f"
       "b\xC3\xBC",
       "a\x01\x7f"
       "b\xC3\xBC"},
      // The trim stops at invalid UTF-8, so the bytes inside it stay.
      {"\xFF report.pdf", "\xFF report.pdf", "\xFF report.pdf"},
      {"\xC2\xA0report.pdf \xC2", "report.pdf \xC2", "report.pdf \xC2"},
  };
  for (const FilenameCase& c : cases) {
    EXPECT_EQ(safeFilename(c.input, PathRules::posix), c.posix) << "input: " << c.input;
    EXPECT_EQ(safeFilename(c.input, PathRules::windows), c.windows) << "input: " << c.input;
    EXPECT_EQ(safeFilename(c.input), safeFilename(c.input, platform::kPathRules));
  }
}

// Names that Windows would not open as a file of that name in the attachment folder count as
// invalid under its rules; elsewhere they are ordinary names.
TEST(SafeFilename, WindowsDevicesStreamsAndDotsAreInvalidThere) {
  const std::vector<FilenameCase> cases = {
      // Devices: any letter case, with an extension, with spaces or dots at the end.
      {"CON", "CON", ""},
      {"con", "con", ""},
      {"Con.txt", "Con.txt", ""},
      {"NUL.tar.gz", "NUL.tar.gz", ""},
      {"aux", "aux", ""},
      {"PRN.", "PRN.", ""},
      {"nul   ", "nul", ""},  // the trailing blanks are trimmed anyway
      {"nul .txt", "nul .txt", ""},
      {"CON...", "CON...", ""},
      {"COM1", "COM1", ""},
      {"com9.log", "com9.log", ""},
      {"COM0", "COM0", ""},
      {"lpt1", "lpt1", ""},
      {"LPT9.x", "LPT9.x", ""},
      {"COM\xC2\xB9", "COM\xC2\xB9", ""},
      {"lpt\xC2\xB3.txt", "lpt\xC2\xB3.txt", ""},
      {"CONIN$", "CONIN$", ""},
      {"conout$.txt", "conout$.txt", ""},
      {"dir\\CON", "dir_CON", ""},
      {"C:\\x\\nul.txt", "C:_x_nul.txt", ""},
      {"x/aux.c", "aux.c", ""},
      // Close to a device, but files.
      {"CONSOLE", "CONSOLE", "CONSOLE"},
      {"CON1", "CON1", "CON1"},
      {"xnul", "xnul", "xnul"},
      {"NULL.txt", "NULL.txt", "NULL.txt"},
      {"con_txt", "con_txt", "con_txt"},
      {"COM10", "COM10", "COM10"},
      {"COM", "COM", "COM"},
      {"LPT1x", "LPT1x", "LPT1x"},
      {"COM\xC2\xB4", "COM\xC2\xB4", "COM\xC2\xB4"},
      {".con", ".con", ".con"},
      // Streams: a ":" left after the volume.
      {"a:b", "a:b", "b"},  // "a:" is a drive
      {"ab:c", "ab:c", ""},
      {"file.txt:hidden", "file.txt:hidden", ""},
      {"file.txt::$DATA", "file.txt::$DATA", ""},
      {"x\\C:evil", "x_C:evil", ""},
      {"C:evil", "C:evil", "evil"},
      // Trailing dots and spaces go, so these would name the folder itself.
      {". .", ". .", ""},
      {". . .", ". . .", ""},
      {"dir/....", "....", ""},
      {std::string(300, '.'), std::string(255, '.'), ""},
  };
  for (const FilenameCase& c : cases) {
    EXPECT_EQ(safeFilename(c.input, PathRules::posix), c.posix) << "input: " << c.input;
    EXPECT_EQ(safeFilename(c.input, PathRules::windows), c.windows) << "input: " << c.input;
  }
}

// Windows would store these without their trailing dots and spaces, so that is the name there;
// elsewhere they are kept.
TEST(SafeFilename, WindowsDropsTrailingDotsAndSpaces) {
  const std::string a254 = repeated(254, 'a');
  const std::vector<FilenameCase> cases = {
      {"report.pdf.", "report.pdf.", "report.pdf"},
      {"dots...", "dots...", "dots"},
      {"a. . .", "a. . .", "a"},
      {"my file .txt. ", "my file .txt.", "my file .txt"},
      {".env.", ".env.", ".env"},
      {"x/ y.", " y.", " y"},
      {"dir\\name.", "dir_name.", "name"},
      {"\xC3\xBC.", "\xC3\xBC.", "\xC3\xBC"},
      // Only dots and spaces: a tab or a no-break space at the end is part of the name.
      {"a.\t.", "a.\t.", "a.\t"},
      {"a.\xC2\xA0.", "a.\xC2\xA0.", "a.\xC2\xA0"},
      // After the cut at 255 bytes, which may leave a dot at the end.
      {a254 + ".b", a254 + ".", a254},
      {a254 + "a..", a254 + "a", a254 + "a"},
  };
  for (const FilenameCase& c : cases) {
    EXPECT_EQ(safeFilename(c.input, PathRules::posix), c.posix) << "input: " << c.input;
    EXPECT_EQ(safeFilename(c.input, PathRules::windows), c.windows) << "input: " << c.input;
  }
}

TEST(SafeFilename, CutAt255Bytes) {
  const std::string a255 = repeated(255, 'a');
  const std::vector<TokenCase> cases = {
      {a255, a255},
      {repeated(256, 'a'), a255},
      {repeated(300, 'a'), a255},
      {"dir/" + repeated(300, 'a'), a255},
      {"  " + a255 + "  ", a255},
      // The cut counts bytes and may leave an incomplete character at the end.
      {repeated(254, 'a') + "\xC3\xBC", repeated(254, 'a') + "\xC3"},
      {repeated(253, 'a') + "\xE2\x82\xAC", repeated(253, 'a') + "\xE2\x82"},
      {repeated(253, 'a') + "\xC3\xBC", repeated(253, 'a') + "\xC3\xBC"},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(safeFilename(c.input, PathRules::posix), c.token) << "input: " << c.input;
    EXPECT_EQ(safeFilename(c.input, PathRules::windows), c.token) << "input: " << c.input;
  }
}

TEST(TrimWhiteSpace, UnicodeWhiteSpaceAndInvalidBytes) {
  const std::vector<std::string> whiteSpace = {
      "\t",           "\n",           "\v",
      "\f",           "\r",           " ",
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
      "\xE2\x80\x80", "\xE2\x80\x85", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
      "\xE2\x81\x9F", "\xE3\x80\x80",
  };
  for (const std::string& ws : whiteSpace) {
    EXPECT_EQ(trimWhiteSpace(ws + ws + "x y" + ws), "x y") << "white space: " << ws;
  }

  const std::vector<TokenCase> cases = {
      {"", ""},
      {" \xE3\x80\x80 ", ""},
      // Look-alikes without the White_Space property stay.
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero width space
      {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},  // byte order mark
      {"\x1Cx\x1F", "\x1Cx\x1F"},          // information separators
      {"\xC2\xA1x", "\xC2\xA1x"},
      // Invalid UTF-8 stops the trim on its side only.
      {"\xA0 x ", "\xA0 x"},
      {" x \xC2", "x \xC2"},
      {"\xC0\xA0x", "\xC0\xA0x"},  // overlong encoding of a blank
      {"x\xE3\x80", "x\xE3\x80"},  // truncated U+3000
      {"\xFF\xC2\xA0x\xC2\xA0\xFF", "\xFF\xC2\xA0x\xC2\xA0\xFF"},
      // A valid character after invalid bytes is still read as itself.
      {"x\xE0\xC2\xA0", "x\xE0"},
      {"x\x80\xE2\x80\x80", "x\x80"},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(trimWhiteSpace(c.input), c.token) << "input: " << c.input;
  }
}

// Every string of up to four bytes over characters that matter to the rules, plus hand-picked
// hostile names.
std::vector<std::string> nastyInputs() {
  std::vector<std::string> inputs = {
      "..",
      "../..",
      "/..",
      "..\\",
      "\\\\..",
      "C:..",
      "C:\\..",
      "\\\\?\\..",
      "\\\\.\\..",
      " .. ",
      "\t..\n",
      "\xC2\xA0..\xC2\xA0",
      ". .",
      "x/../..",
      "\\\\host\\share\\..",
      "\\??\\..",
      "..\xE3\x80\x80",
      repeated(300, '/'),
      repeated(300, '\\'),
      repeated(300, '.'),
      repeated(254, 'a') + "/..",
      repeated(400, 'a') + "\\b",
      repeated(260, '.') + "x",
      repeated(127, 'a') + "/" + repeated(200, 'b'),
  };
  const std::string alphabet = "./\\ a:?\xC2\xA0";
  std::vector<std::string> level = {""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::string> next;
    for (const std::string& prefix : level) {
      for (char c : alphabet)
        next.push_back(prefix + c);
    }
    inputs.insert(inputs.end(), next.begin(), next.end());
    level = std::move(next);
  }
  return inputs;
}

bool isTokenPunctuation(char c) {
  return c == '.' || c == '_' || c == '-';
}

TEST(Sanitizers, ResultsStayInsideTheirFolder) {
  for (const std::string& input : nastyInputs()) {
    for (PathRules rules : {PathRules::posix, PathRules::windows}) {
      const std::string name = safeFilename(input, rules);
      EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << "input: " << input;
      EXPECT_NE(name, ".") << "input: " << input;
      EXPECT_NE(name, "..") << "input: " << input;
      EXPECT_LE(name.size(), kMaxFilenameLength) << "input: " << input;
    }

    const std::string token = safePathToken(input);
    EXPECT_LE(token.size(), kMaxPathTokenLength) << "input: " << input;
    EXPECT_EQ(token.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                      "0123456789._-"),
              std::string::npos)
        << "input: " << input;
    if (!token.empty()) {
      EXPECT_FALSE(isTokenPunctuation(token.front())) << "input: " << input;
      if (token.size() < kMaxPathTokenLength) {
        EXPECT_FALSE(isTokenPunctuation(token.back())) << "input: " << input;
      }
    }
  }
}

TEST(AttachmentFolder, JoinsLevelsWithThePlatformSeparator) {
  const char sep = platform::pathSeparator();
  const std::string withoutProp = "docs"s + sep + "alice" + sep + "s-42";
  EXPECT_EQ(attachmentFolder("alice", "s-42", ""), withoutProp);
  if constexpr (platform::kHasPropLevel) {
    EXPECT_EQ(attachmentFolder("alice", "s-42", "p7"), "docs/alice/s-42/p7");
  } else {
    EXPECT_EQ(attachmentFolder("alice", "s-42", "p7"), withoutProp);
  }
  // Tokens cut at 128 bytes may end with dots, which Windows would not keep in a folder name.
  const std::string a126 = repeated(126, 'a');
  const std::string cut = a126 + "a.";
  if constexpr (platform::kPathRules == PathRules::windows) {
    EXPECT_EQ(attachmentFolder(cut, a126 + "..", ""), "docs\\" + a126 + "a\\" + a126);
  } else {
    EXPECT_EQ(attachmentFolder(cut, a126 + "..", ""), "docs/" + cut + "/" + a126 + "..");
  }
}

}  // namespace
}  // namespace quillbox::attachments
