/*
 * Checks that multipartBoundary takes the boundary out of a Content-Type value and that
 * parseMultipart splits a body into parts with it. Table bodies are templates in which "{B}"
 * stands for the boundary; withBoundary fills it in for the body and for the expected contents, so
 * one table serves three boundaries. A failed parse gives an empty optional and a description in
 * an error string, which the tests compare word for word. Parsed contents point into the body, so
 * a body must stay alive and unchanged while its form is read. The limit tests build bodies from
 * the parser's own constants and step just past them.
 */
#include "core/text/multipart_parser.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/paths.hpp"

namespace quillbox::core {
namespace {

using namespace std::string_literals;

// Every "{B}" in text replaced by boundary.
std::string withBoundary(std::string text, const std::string& boundary) {
  // The search resumes behind the inserted boundary, so a boundary that itself held "{B}" would
  // not be expanded again and the loop still ends. With boundary "b", "--{B}--" has its mark at 2,
  // becomes "--b--", and the next search starts at 3.
  for (std::size_t at = text.find("{B}"); at != std::string::npos;
       at = text.find("{B}", at + boundary.size())) {
    // 3 is the length of "{B}"; the boundary may be shorter or longer, which is why the loop
    // advances by its size instead.
    text.replace(at, 3, boundary);
  }
  return text;
}

// ---- multipartBoundary ----

struct BoundaryCase {
  std::string contentType;
  // nullopt means that the content type must yield no boundary, whether the parameter is absent,
  // empty or written in a form that is not accepted.
  std::optional<std::string> boundary;
};

class BoundaryOfContentType : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(BoundaryOfContentType, FindsTheBoundaryParameter) {
  // The result is a view, so the argument is the parameter's own string, which lives through the
  // whole test; a temporary could leave the view dangling.
  std::optional<std::string_view> found = multipartBoundary(GetParam().contentType);
  if (GetParam().boundary) {
    // An assertion, not an expectation: it leaves the test before the next line would dereference
    // an empty optional.
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, *GetParam().boundary);
  } else {
    // The streamed *found is evaluated when the expectation fails, which is exactly when there is
    // a value to show.
    EXPECT_FALSE(found.has_value()) << *found;
  }
}

// The rows fix a strict reading: media type and parameter name match by case, and blanks but not
// tabs may follow the semicolon. The first boundary parameter decides even when it is empty, so
// "boundary=; boundary=abc" gives nothing rather than "abc". Quotes are removed when they come as
// a pair; the unclosed value "\"abc" keeps its opening quote as an ordinary character.
INSTANTIATE_TEST_SUITE_P(
    Table, BoundaryOfContentType,
    ::testing::Values(BoundaryCase{"multipart/form-data; boundary=abc", "abc"},
                      BoundaryCase{"multipart/form-data;boundary=abc", "abc"},
                      BoundaryCase{"multipart/form-data;    boundary=abc", "abc"},
                      BoundaryCase{"multipart/form-data; boundary=\"a b:c\"", "a b:c"},
                      BoundaryCase{"multipart/form-data; boundary=\"abc", "\"abc"},
                      BoundaryCase{"multipart/form-data; charset=utf-8; boundary=abc", "abc"},
                      BoundaryCase{"multipart/form-data; boundary=abc; charset=utf-8", "abc"},
                      BoundaryCase{"multipart/form-data; boundary=one; boundary=two", "one"},
                      BoundaryCase{"multipart/form-data; xboundary=abc", std::nullopt},
                      BoundaryCase{"multipart/form-data; Boundary=abc", std::nullopt},
                      BoundaryCase{"multipart/form-data; boundary =abc", std::nullopt},
                      BoundaryCase{"multipart/form-data;\tboundary=abc", std::nullopt},
                      BoundaryCase{"multipart/form-data; boundary=", std::nullopt},
                      BoundaryCase{"multipart/form-data; boundary=\"\"", std::nullopt},
                      BoundaryCase{"multipart/form-data; boundary=; boundary=abc", std::nullopt},
                      BoundaryCase{"multipart/form-data", std::nullopt},
                      BoundaryCase{"multipart/form-data boundary=abc", std::nullopt},
                      BoundaryCase{"Multipart/Form-Data; boundary=abc", std::nullopt},
                      BoundaryCase{" multipart/form-data; boundary=abc", std::nullopt},
                      BoundaryCase{"multipart/mixed; boundary=abc", std::nullopt},
                      BoundaryCase{"", std::nullopt}));

// ---- parseMultipart ----

struct ExpectedPart {
  std::string name;
  // False also for a part that sent an empty filename: such a part counts as a plain field.
  bool isFile = false;
  std::string filename;  // the base name of what was sent
  // The header value as sent, with leading blanks removed but inner line folds kept, as in
  // "text/plain;\r\n charset=utf-8". Empty when the part has no such header or gives it no value.
  std::string contentType;
  // May hold "{B}", which is replaced before the comparison; this lets a case expect boundary text
  // as part of the content.
  std::string content;
  // Where the Windows rules give another base name ("\\" is a separator there too).
  std::optional<std::string> windowsFilename = std::nullopt;
};

struct ParseCase {
  // Names the case in failure output and, with characters other than letters and digits replaced,
  // in the test name.
  std::string label;
  std::string body;  // "{B}" stands for the boundary
  // Not looked at when an error is expected.
  std::vector<ExpectedPart> parts;
  std::string error = {};  // non-empty: the parse must fail with this description
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label in place of a
// dump of the whole structure.
void PrintTo(const ParseCase& c, std::ostream* out) {
  *out << c.label;
}

// Stops right after "name=" so that a case can go on with a quoted, bare, empty or unterminated
// value. Being a std::string, it also lets the literals around it be joined with +.
const std::string kField = "Content-Disposition: form-data; name=";

// Builds the table: bodies that parse come first, followed mostly by those that must fail. Cases
// with NUL bytes use the s suffix, since a plain literal converted to std::string would end at the
// first NUL and silently shorten the input.
std::vector<ParseCase> parseCases() {
  // The line break before a boundary belongs to the boundary, not to the content. In the binary
  // case the bytes "\0\r\0\n\xff\r\n\r\r\n" precede the closing boundary, and just the final
  // "\r\n" is taken off, leaving a content that ends in "\r". An empty content can do without that
  // break: the blank line closing the headers may be followed by the boundary at once. Boundary
  // text inside a line, or followed by other characters such as "x" or a single "-", stays
  // content.
  return {
      {"field and file",
       "--{B}\r\n" + kField +
           "\"user\"\r\n\r\nalice\r\n"
           "--{B}\r\n" +
           kField +
           "\"documents\"; filename=\"a.txt\"\r\n"
           "Content-Type: text/plain\r\n\r\nline 1\r\nline 2\r\n--{B}--\r\n",
       {{"user", false, "", "", "alice"},
        {"documents", true, "a.txt", "text/plain", "line 1\r\nline 2"}}},
      {"preamble and epilogue are ignored",
       "this is a preamble\r\n--{B}\r\n" + kField +
           "\"a\"\r\n\r\n1\r\n--{B}--\r\nepilogue\r\n--{B}\r\n",
       {{"a", false, "", "", "1"}}},
      {"preamble without its own line break before the first boundary",
       "--{B}x\r\n--{B}\r\n" + kField + "\"a\"\r\n\r\n1\r\n--{B}--",
       {{"a", false, "", "", "1"}}},
      {"closing boundary without a final line break",
       "--{B}\r\n" + kField + "a\r\n\r\n1\r\n--{B}--",
       {{"a", false, "", "", "1"}}},
      {"transport padding after a boundary",
       "--{B} \t\r\n" + kField + "a\r\n\r\n1\r\n--{B}  \r\n" + kField + "b\r\n\r\n2\r\n--{B}--",
       {{"a", false, "", "", "1"}, {"b", false, "", "", "2"}}},
      {"no parts at all", "--{B}--\r\n", {}},
      {"empty contents, with and without the optional line break",
       "--{B}\r\n" + kField + "a\r\n\r\n\r\n--{B}\r\n" + kField + "b\r\n\r\n--{B}--",
       {{"a", false, "", "", ""}, {"b", false, "", "", ""}}},
      {"boundary text inside content is content",
       "--{B}\r\n" + kField + "a\r\n\r\nx--{B}\r\n--{B}x\r\n--{B}-\r\n \r\n--{B}--",
       {{"a", false, "", "", "x--{B}\r\n--{B}x\r\n--{B}-\r\n "}}},
      {"binary content with NUL, CR and LF bytes",
       "--{B}\r\n" + kField + "f; filename=bin\r\n\r\n\0\r\0\n\xff\r\n\r\r\n--{B}--"s,
       {{"f", true, "bin", "", "\0\r\0\n\xff\r\n\r"s}}},
      {"header and parameter names in any case",
       "--{B}\r\ncontent-DISPOSITION: Form-Data; NAME=\"a\"; FileName=\"x.bin\"\r\n"
       "CONTENT-TYPE:application/octet-stream\r\n\r\n1\r\n--{B}--",
       {{"a", true, "x.bin", "application/octet-stream", "1"}}},
      {"unquoted values and white space around parameters",
       "--{B}\r\nContent-Disposition:form-data ;name = a ; filename= my file.txt "
       "\r\n\r\n1\r\n--{B}--",
       {{"a", true, "my file.txt", "", "1"}}},
      {"quoted strings: escapes before special characters, other backslashes kept",
       "--{B}\r\n" + kField +
           "\"a\\\"b\"; filename=\"C:\\\\dir\\x\\\\\\\"q.txt\"\r\n\r\n1\r\n--{B}--",
       {{"a\"b", true, "C:\\dir\\x\\\"q.txt", "", "1", "\"q.txt"}}},
      {"quoted string keeps ';' and '='",
       "--{B}\r\n" + kField + "\"a;b=c\"\r\n\r\n1\r\n--{B}--",
       {{"a;b=c", false, "", "", "1"}}},
      {"a part without filename, and one with an empty filename, are plain fields",
       "--{B}\r\n" + kField + "\"documents\"\r\n\r\n1\r\n--{B}\r\n" + kField +
           "\"documents\"; filename=\"\"\r\n\r\n2\r\n--{B}--",
       {{"documents", false, "", "", "1"}, {"documents", false, "", "", "2"}}},
      {"file names are reduced to their base name",
       "--{B}\r\n" + kField + "d; filename=\"../../etc/passwd\"\r\n\r\n1\r\n--{B}--",
       {{"d", true, "passwd", "", "1"}}},
      {"extended filename wins over the plain one and is percent-decoded",
       "--{B}\r\n" + kField +
           "d; filename=\"plain.txt\"; filename*=UTF-8''r%C3%A9sum%c3%a9%20x.pdf\r\n"
           "\r\n1\r\n--{B}--",
       {{"d", true, "r\xc3\xa9sum\xc3\xa9 x.pdf", "", "1"}}},
      {"extended filename before the plain one, with a language",
       "--{B}\r\n" + kField +
           "d; filename*=utf-8'en'a%2Fb.txt; filename=\"plain.txt\"\r\n\r\n1\r\n--{B}--",
       {{"d", true, "b.txt", "", "1"}}},
      {"extended filename alone makes a file part",
       "--{B}\r\n" + kField + "d; filename*=us-ascii''x.txt\r\n\r\n1\r\n--{B}--",
       {{"d", true, "x.txt", "", "1"}}},
      {"extended filename in iso-8859-1 becomes UTF-8",
       "--{B}\r\n" + kField + "d; filename*=ISO-8859-1''caf%E9\r\n\r\n1\r\n--{B}--",
       {{"d", true, "caf\xc3\xa9", "", "1"}}},
      {"undecodable extended filenames fall back to the plain one",
       "--{B}\r\n" + kField +
           "d; filename*=koi8-r''x; filename=\"a.txt\"\r\n\r\n1\r\n"
           "--{B}\r\n" +
           kField +
           "e; filename*=utf-8''%zz; filename=\"b.txt\"\r\n\r\n2\r\n"
           "--{B}\r\n" +
           kField + "f; filename*=no-quotes; filename=\"c.txt\"\r\n\r\n3\r\n--{B}--",
       {{"d", true, "a.txt", "", "1"},
        {"e", true, "b.txt", "", "2"},
        {"f", true, "c.txt", "", "3"}}},
      {"extended name",
       "--{B}\r\nContent-Disposition: form-data; name*=utf-8''us%65r\r\n\r\n1\r\n--{B}--",
       {{"user", false, "", "", "1"}}},
      {"a repeated parameter: the first counts",
       "--{B}\r\n" + kField + "a; name=b; filename=x; filename=y\r\n\r\n1\r\n--{B}--",
       {{"a", true, "x", "", "1"}}},
      {"parts without a usable disposition are skipped",
       "--{B}\r\nContent-Type: text/plain\r\n\r\nno disposition\r\n"
       "--{B}\r\nContent-Disposition: form-data; filename=\"x\"\r\n\r\nno name\r\n"
       "--{B}\r\n" +
           kField +
           "\"\"\r\n\r\nempty name\r\n"
           "--{B}\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nother type\r\n"
           "--{B}\r\n" +
           kField +
           "\"a\r\n\r\nunterminated quote\r\n"
           "--{B}\r\nContent-Disposition: form-data name=a\r\n\r\nno semicolon\r\n"
           "--{B}\r\n\r\nno headers\r\n"
           "--{B}\r\n" +
           kField + "kept\r\n\r\n1\r\n--{B}--",
       {{"kept", false, "", "", "1"}}},
      {"the first Content-Disposition counts, other fields are ignored",
       "--{B}\r\n" + kField + "a\r\nX-Other: 1\r\n" + kField + "b\r\n\r\n1\r\n--{B}--",
       {{"a", false, "", "", "1"}}},
      {"folded header line",
       "--{B}\r\nContent-Disposition: form-data;\r\n name=\"a\";\r\n\tfilename=\"f.txt\"\r\n"
       "Content-Type: text/plain;\r\n charset=utf-8\r\n\r\n1\r\n--{B}--",
       {{"a", true, "f.txt", "text/plain;\r\n charset=utf-8", "1"}}},
      {"empty header value",
       "--{B}\r\nContent-Type:\r\n" + kField + "a\r\n\r\n1\r\n--{B}--",
       {{"a", false, "", "", "1"}}},

      {"no boundary in the body", "just text", {}, "boundary not found"},
      {"empty body", "", {}, "boundary not found"},
      {"a boundary not at a line start leaves everything before the closing one as preamble",
       "x--{B}\r\n" + kField + "a\r\n\r\n1\r\n--{B}--",
       {}},
      {"bare LF line ends", "--{B}\n" + kField + "a\n\n1\n--{B}--\n", {}, "boundary not found"},
      {"bare LF inside the header block",
       "--{B}\r\n" + kField + "a\n\n1\n--{B}--\n",
       {},
       "truncated part headers"},
      {"missing closing boundary",
       "--{B}\r\n" + kField + "a\r\n\r\n1\r\n",
       {},
       "missing closing boundary"},
      {"body ends right after a boundary",
       "--{B}\r\n" + kField + "a\r\n\r\n1\r\n--{B}",
       {},
       "missing closing boundary"},
      {"body ends after the line of a boundary",
       "--{B}\r\n" + kField + "a\r\n\r\n1\r\n--{B}\r\n",
       {},
       "truncated part headers"},
      {"truncated inside the header block",
       "--{B}\r\nContent-Dispos",
       {},
       "truncated part headers"},
      {"header without a colon",
       "--{B}\r\nContent-Disposition form-data\r\n\r\n1\r\n--{B}--",
       {},
       "malformed part header"},
      {"header with an empty name",
       "--{B}\r\n: x\r\n\r\n1\r\n--{B}--",
       {},
       "malformed part header"},
      {"folded first header line",
       "--{B}\r\n " + kField + "a\r\n\r\n1\r\n--{B}--",
       {},
       "malformed part header"},
  };
}

// The parameter is a pair of table row and boundary, so a failure that depends on the shape of the
// boundary shows up as a test of its own.
class ParseMultipart : public ::testing::TestWithParam<std::tuple<ParseCase, std::string>> {};

TEST_P(ParseMultipart, GivesThePartsOrTheFailure) {
  const auto& [c, boundary] = GetParam();
  // Kept in a local that outlives form, because the parts refer to its bytes; passing the result
  // of withBoundary directly would leave them dangling.
  std::string body = withBoundary(c.body, boundary);
  std::string error;
  std::optional<MultipartForm> form = parseMultipart(body, boundary, error);
  // A failing case ends here: there is no form whose parts could be compared.
  if (!c.error.empty()) {
    EXPECT_FALSE(form.has_value());
    EXPECT_EQ(error, c.error);
    return;
  }
  // Stops before form is dereferenced, and shows the parser's description of the unexpected
  // failure.
  ASSERT_TRUE(form.has_value()) << error;
  // The sizes must agree before the loop, which indexes both lists with the same i.
  ASSERT_EQ(form->parts.size(), c.parts.size());
  for (std::size_t i = 0; i < c.parts.size(); ++i) {
    const MultipartPart& got = form->parts[i];
    const ExpectedPart& want = c.parts[i];
    // Adds the part's index to failures below, since the loop runs the same expectations for
    // several parts.
    SCOPED_TRACE("part " + std::to_string(i));
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.isFile, want.isFile);
    // Base names follow the path rules of the platform the test runs on. The sent name decodes to
    // C:\dir\x\"q.txt; where a backslash does not separate, all of it is the base name, while the
    // Windows rules leave "q.txt with its leading quote.
    bool windows = platform::kPathRules == platform::PathRules::windows;
    EXPECT_EQ(got.filename,
              windows && want.windowsFilename ? *want.windowsFilename : want.filename);
    EXPECT_EQ(got.contentType, want.contentType);
    // The expected content goes through the same substitution as the body; otherwise the case with
    // boundary text inside its content would compare "{B}" with the real boundary.
    EXPECT_EQ(got.content, withBoundary(want.content, boundary));
    // Contents are views into the body, not copies.
    EXPECT_TRUE(got.content.empty() ||
                (got.content.data() >= body.data() &&
                 got.content.data() + got.content.size() <= body.data() + body.size()));
  }
}

// Each case runs with a one-character boundary, a typical generated one, and one with blanks
// and special characters.
INSTANTIATE_TEST_SUITE_P(Table, ParseMultipart,
                         ::testing::Combine(::testing::ValuesIn(parseCases()),
                                            ::testing::Values("b", "----------7MA4YWxkTrZu0gW",
                                                              "a b'()+_,-./:=?")),
                         [](const auto& info) {
                           // The index keeps names unique, as each label occurs once per boundary.
                           // The boundary varies fastest, so "field and file" becomes
                           // field_and_file_0, field_and_file_1 and field_and_file_2.
                           std::string name =
                               std::get<0>(info.param).label + "_" + std::to_string(info.index);
                           for (char& c : name) {
                             // GoogleTest wants names made of letters, digits and underscores. The
                             // cast matters because std::isalnum is undefined for negative char
                             // values.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// Gives count equal fields named "f" with content "v", then the closing boundary. Equal names are
// fine here because parts are counted, not names. A count of 0 leaves "--b--\r\n", a form without
// parts.
std::string partsBody(std::size_t count) {
  std::string body;
  for (std::size_t i = 0; i < count; ++i)
    body += "--b\r\n" + kField + "f\r\n\r\nv\r\n";
  return body + "--b--\r\n";
}

TEST(ParseMultipartLimits, AcceptsAtMostTheMostParts) {
  std::string error;
  std::string body = partsBody(kMaxMultipartParts);
  std::optional<MultipartForm> form = parseMultipart(body, "b", error);
  ASSERT_TRUE(form.has_value()) << error;
  EXPECT_EQ(form->parts.size(), kMaxMultipartParts);

  // Overwrites the bytes that form refers to, so form must not be read from here on.
  body = partsBody(kMaxMultipartParts + 1);
  EXPECT_FALSE(parseMultipart(body, "b", error).has_value());
  EXPECT_EQ(error, "too many parts");
}

// The bound covers the parts met in the body, not those kept: the first kMaxMultipartParts have no
// headers and would be dropped, yet they use up the allowance, and the one usable field behind
// them is refused.
TEST(ParseMultipartLimits, SkippedPartsCountTowardsTheMostParts) {
  std::string body;
  for (std::size_t i = 0; i < kMaxMultipartParts; ++i)
    body += "--b\r\n\r\nv\r\n";
  body += "--b\r\n" + kField + "f\r\n\r\nv\r\n--b--";
  std::string error;
  EXPECT_FALSE(parseMultipart(body, "b", error).has_value());
  EXPECT_EQ(error, "too many parts");
}

// The headers argument must end in a line break of its own; the "\r\n" added here is then the
// blank line that closes the block. "X: 1\r\n" gives "--b\r\nX: 1\r\n\r\n1\r\n--b--".
std::string bodyWithHeaders(const std::string& headers) {
  return "--b\r\n" + headers + "\r\n1\r\n--b--";
}

TEST(ParseMultipartLimits, BoundsTheHeaderBlock) {
  std::string error;
  // 40 bytes: 37 from kField, then "f" and the line break. It gives the part a usable name, so the
  // filler lines are all that varies.
  const std::string disposition = kField + "f\r\n";

  // Exactly at the size bound, blank line included.
  std::string filler =
      "X: " + std::string(kMaxPartHeaderBytes - disposition.size() - 7, 'x') + "\r\n";
  std::string body = bodyWithHeaders(disposition + filler);
  // Checks the arithmetic of the filler. The 7 bytes left out are "X: " (3), the filler's line
  // break (2) and the blank line (2), so both lines and the blank line add up to the bound
  // exactly.
  ASSERT_EQ(disposition.size() + filler.size() + 2, kMaxPartHeaderBytes);
  EXPECT_TRUE(parseMultipart(body, "b", error).has_value()) << error;

  // One byte over. The extra "x" only lengthens the field name to "xX", so the header stays well
  // formed and its size is the sole reason to refuse it.
  body = bodyWithHeaders(disposition + "x" + filler);
  EXPECT_FALSE(parseMultipart(body, "b", error).has_value());
  EXPECT_EQ(error, "part headers too large");

  std::string lines = disposition;
  // Starts at 1 because the disposition is already the first line. These lines are short, so that
  // the count is reached before the size bound; otherwise the last check would see the other
  // error.
  for (std::size_t i = 1; i < kMaxPartHeaderLines; ++i)
    lines += "X: 1\r\n";
  body = bodyWithHeaders(lines);
  EXPECT_TRUE(parseMultipart(body, "b", error).has_value()) << error;

  body = bodyWithHeaders(lines + "X: 1\r\n");
  EXPECT_FALSE(parseMultipart(body, "b", error).has_value());
  EXPECT_EQ(error, "too many part header lines");
}

// Both bodies do begin with "--" and the given boundary, so the refusal comes from the boundary
// itself and not from a search that finds nothing.
TEST(ParseMultipartLimits, RefusesUnusableBoundaries) {
  std::string error;
  EXPECT_FALSE(parseMultipart("--\r\n\r\n--", "", error).has_value());
  EXPECT_EQ(error, "empty boundary");
  EXPECT_FALSE(parseMultipart("--a\r\nb\r\n", "a\r\nb", error).has_value());
  EXPECT_EQ(error, "boundary holds a line break");
}

}  // namespace
}  // namespace quillbox::core
