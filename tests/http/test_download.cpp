// GET, HEAD and POST /downloadattachment as a client sees them on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/attachment_requests.hpp"
#include "support/attachment_server.hpp"
#include "support/raw_http.hpp"
#include "support/target_mode.hpp"

namespace quillbox::testing {
namespace {

namespace fs = std::filesystem;

// store() stamps this instant on its files and kModifiedText is the same instant written as an
// HTTP date, so the two must change together. kOneSecondEarlier differs by the smallest step an
// HTTP date can express, which puts the conditional cases right at the boundary.
constexpr std::time_t kModified = 1700000000;
constexpr const char* kModifiedText = "Tue, 14 Nov 2023 22:13:20 GMT";
constexpr const char* kOneSecondEarlier = "Tue, 14 Nov 2023 22:13:19 GMT";

// Ends in an open "filename=", so a caller appends the name and, if it likes, further parameters.
// The id and session must match the folder store() writes to, docs/alice/s-42.
const std::string kQuery = "id=alice&session=s-42&filename=";
// No character occurs twice, so a slice that is off by one byte never compares equal. The range
// cases depend on the length of 36.
const std::string kText = "0123456789abcdefghijklmnopqrstuvwxyz";  // 36 bytes

// Each header passed in must bring its own "\r\n", because only the blank line that ends the head
// is added here. There is no body and no Content-Length.
std::string get(const std::string& target, const std::string& headers = "",
                const std::string& method = "GET") {
  return method + " " + target + " HTTP/1.1\r\nHost: test\r\n" + headers + "\r\n";
}

// The name goes into the target unencoded: callers percent-encode it themselves, and may use that
// to add parameters, as in "a.txt&prop=p7".
std::string download(const std::string& name, const std::string& headers = "") {
  return get("/downloadattachment?" + kQuery + name, headers);
}

// googletest accepts only letters, digits and underscores in a parameterised test name, so "a
// plain link" becomes "a_plain_link". Two case names that differ only in punctuation would
// collide, and googletest rejects duplicates.
std::string nameOf(const std::string& text) {
  std::string name;
  for (char ch : text)
    name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

// Adds one thing to the shared fixture: files whose date is known, so that Last-Modified and the
// conditional requests can be checked against constants. Tests that open a RawConnection
// themselves call start() first, because they need the port before anything is sent.
class DownloadServer : public AttachmentServerTest {
 protected:
  // A stored file of docs/alice/s-42 with a fixed modification time.
  void store(const std::string& name, const std::string& content) {
    dir_.write("docs/alice/s-42/" + name, content);
    // Has to follow the write, which would set the date to the present again. The file clock has
    // an epoch of its own, hence the conversion from system time.
    fs::last_write_time(at("docs/alice/s-42/" + name),
                        std::chrono::file_clock::from_sys(
                            std::chrono::sys_seconds(std::chrono::seconds(kModified))));
  }
};

// The headers of every whole-file reply, whatever form the request took.
void expectDownload(const HttpResponse& response, const std::string& content,
                    const std::string& type, const std::string& disposition) {
  // The body is printed with a wrong status because an error reply states its reason there.
  EXPECT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.body, content);
  // header() gives an optional, so an absent header fails these comparisons just as a wrong value
  // does.
  EXPECT_EQ(response.header("Content-Length"), std::to_string(content.size()));
  EXPECT_EQ(response.header("Content-Type"), type);
  EXPECT_EQ(response.header("Content-Disposition"), disposition);
  EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(response.header("Content-Security-Policy"), "sandbox");
  EXPECT_EQ(response.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(response.header("Last-Modified"), kModifiedText);
}

// --- request forms -------------------------------------------------------------------------

struct FormCase {
  // Becomes the test's name through nameOf(), so it must stay unique after the replacement of
  // blanks and punctuation.
  std::string name;
  // The complete request as sent, head and body, so that one test body can serve links and the
  // various POST encodings.
  std::string request;
};

// googletest finds this by argument-dependent lookup and prints the case's name on failure instead
// of the contents of the struct.
void PrintTo(const FormCase& c, std::ostream* os) {
  *os << c.name;
}

class DownloadForms : public DownloadServer, public ::testing::WithParamInterface<FormCase> {};

// Only a.pdf is stored. A form whose file name was read from the wrong place would end in an error
// reply and fail on the status.
TEST_P(DownloadForms, EveryFormOfTheFieldsFindsTheSameFile) {
  store("a.pdf", kText);
  expectDownload(send(GetParam().request), kText, "application/pdf",
                 R"(attachment; filename="a.pdf")");
}

// Must not occur inside a part's content. In the body each delimiter line is this text with two
// dashes in front, and the closing one has two more behind.
const std::string kBoundary = "qbx-dl-4b1d";

// Several cases hide a second point. "%61" decodes to "a", so the link still means a.pdf. In the
// JSON case the query names b.pdf, which is not stored, so a 200 proves that the body won. The XML
// case spells its elements ID, Session and Filename, which shows that case does not matter there.
// "scans%2Fa.pdf" decodes to "scans/a.pdf" and must find a.pdf directly in the session folder, so
// the folder part has to be dropped.
INSTANTIATE_TEST_SUITE_P(
    Wire, DownloadForms,
    ::testing::Values(
        FormCase{"a plain link", download("a.pdf")},
        FormCase{"a link with a percent-encoded name",
                 get("/downloadattachment?id=alice&session=s-42&filename=%61.pdf")},
        FormCase{"a JSON body",
                 jsonPostRequest("/downloadattachment",
                                 R"({"id":"alice","session":"s-42","filename":"a.pdf"})")},
        FormCase{"a JSON body beats the query",
                 jsonPostRequest("/downloadattachment?filename=b.pdf",
                                 R"({"id":"alice","session":"s-42","filename":"a.pdf"})")},
        FormCase{"a URL-encoded body",
                 postRequest("/downloadattachment", "application/x-www-form-urlencoded",
                             kQuery + "a.pdf")},
        FormCase{
            "an XML body",
            postRequest("/downloadattachment", "application/xml",
                        "<r><ID>alice</ID><Session>s-42</Session><Filename>a.pdf</Filename></r>")},
        FormCase{
            "a multipart body",
            postRequest("/downloadattachment", "multipart/form-data; boundary=" + kBoundary,
                        "--" + kBoundary +
                            "\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\nalice\r\n"
                            "--" +
                            kBoundary +
                            "\r\nContent-Disposition: form-data; name=\"session\"\r\n\r\ns-42\r\n"
                            "--" +
                            kBoundary +
                            "\r\nContent-Disposition: form-data; name=\"filename\"\r\n\r\na.pdf\r\n"
                            "--" +
                            kBoundary + "--\r\n")},
        FormCase{"a POST with the fields in the query",
                 postRequest("/downloadattachment?" + kQuery + "a.pdf", "", "")},
        FormCase{"a name with a folder in front", download("scans%2Fa.pdf")}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return nameOf(info.param.name); });

// Uses one connection for both requests: a body wrongly sent after the HEAD reply would be read as
// the start of the next reply.
TEST_F(DownloadServer, HeadSendsTheHeadersOfGetWithoutTheBody) {
  store("a.pdf", kText);
  start();
  RawConnection connection(server_->port());
  connection.send(get("/downloadattachment?" + kQuery + "a.pdf", "", "HEAD"));
  // The reader has to be told that no body follows, since the head announces 36 bytes that never
  // come.
  HttpResponse head = connection.readResponse(/*noBody=*/true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(kText.size()));
  EXPECT_EQ(head.header("Content-Disposition"), R"(attachment; filename="a.pdf")");
  EXPECT_EQ(head.body, "");
  // The connection is still in step: the next reply is the next request's.
  connection.send(download("a.pdf"));
  EXPECT_EQ(connection.readResponse().body, kText);
}

// The size is 3 MiB and 17 bytes, 3145745 in total, so sending in blocks of a power of two leaves
// a short last block.
TEST_F(DownloadServer, LargeFilesStreamWhole) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The value depends on i * 7919 modulo 8192, and 7919 is odd, so the pattern repeats every 8192
  // bytes. A body shifted by anything but a multiple of that differs.
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>((i * 7919) >> 5);
  store("big.bin", big);
  HttpResponse response = send(download("big.bin"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("Content-Length"), std::to_string(big.size()));
  // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a failure from printing megabytes of
  // binary data.
  EXPECT_TRUE(response.body == big) << "body differs, " << response.body.size() << " bytes";

  // Both ends are inclusive: 1048589 - 1048570 + 1 = 20 bytes. They straddle the 1 MiB mark at
  // 1048576, with 6 bytes before it and 14 from it on.
  HttpResponse middle = send(download("big.bin", "Range: bytes=1048570-1048589\r\n"));
  EXPECT_EQ(middle.status, 206);
  EXPECT_EQ(middle.header("Content-Range"), "bytes 1048570-1048589/" + std::to_string(big.size()));
  EXPECT_EQ(middle.body, big.substr(1048570, 20));
}

// A file cut short while it is sent (on a network file system: replaced through another host)
// ends the connection: the client gets fewer bytes than the head announced and knows the reply
// is incomplete, and the bytes up to the cut are the file's. (Past the cut, bytes the kernel had
// queued already may read as zeros: sendfile hands the socket the file's pages, not copies.)
TEST_F(DownloadServer, AFileThatShrinksWhileSentEndsTheConnection) {
  // Far more than socket buffers are expected to hold, so the server is still in the middle of
  // sending when the file is cut. With a small file the whole reply could be on its way already.
  std::string big(64 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>((i * 7919) >> 5);
  store("big.bin", big);
  start();
  RawConnection connection(server_->port());
  connection.send(download("big.bin"));
  // The socket's buffers fill and the send waits for the client, which reads nothing yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  constexpr std::size_t kCut = 1024 * 1024;
  // Shortens the existing file in place, so the cut reaches the file the server is sending.
  // Writing a new file under the same name could leave the old content readable through an open
  // descriptor.
  fs::resize_file(at("docs/alice/s-42/big.bin"), kCut);
  // Reads the raw stream, because a reader that trusted Content-Length would look for bytes that
  // never arrive. The head is split off by hand below.
  const std::string received = connection.readAll();
  const std::size_t headEnd = received.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos) << received.substr(0, 200);
  // The 4 keeps the blank line, so the parser sees a complete head; the flag says that no body
  // follows it.
  HttpResponse head = parseResponse(received.substr(0, headEnd + 4), true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(big.size()));
  const std::string_view body = std::string_view(received).substr(headEnd + 4);
  EXPECT_LT(body.size(), big.size());
  // The connection may end before or after the cut, so only the shorter of the two lengths is
  // compared. With 3 MiB received that is the first 1 MiB; with 600000 bytes received it is those
  // 600000.
  const std::size_t checked = std::min(body.size(), kCut);
  EXPECT_TRUE(body.substr(0, checked) == std::string_view(big).substr(0, checked))
      << "the first " << checked << " bytes received are not the file's";
}

// --- errors --------------------------------------------------------------------------------

struct ErrorCase {
  // Also the test's name through nameOf(), so it must stay unique after the replacement.
  std::string name;
  // Adds what the case needs on top of a.pdf; nullptr means nothing more.
  std::function<void(const TempDir&)> setup;
  // Appended directly to the path, so it brings its own "?" or is empty.
  std::string query;
  int status;
  // Compared with the whole body, so the wording of an error is pinned too.
  std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class DownloadErrors : public DownloadServer, public ::testing::WithParamInterface<ErrorCase> {};

// a.pdf exists in every case, so an error comes from the query or from what the setup added.
TEST_P(DownloadErrors, AnswerTheFirstFailingConditionAsPlainText) {
  const ErrorCase& c = GetParam();
  store("a.pdf", kText);
  if (c.setup) c.setup(dir_);
  HttpResponse response = send(get("/downloadattachment" + c.query));
  EXPECT_EQ(response.status, c.status);
  EXPECT_EQ(response.header("Content-Type"), kPlainText);
  EXPECT_EQ(response.body, c.message);
  // A refusal must not carry the download header, or a browser would offer the error text as a
  // file to save.
  EXPECT_FALSE(response.header("Content-Disposition"));
}

// The first cases pin the order of the checks: id, then session, then filename. An empty query
// lacks all three yet reports only the id. Values made of dots alone count as missing, so "..."
// and ".." give 400 before any lookup. From there on the fields are complete and the answer is
// 404, the same text for a missing file, a folder, or a session that is really a file.
INSTANTIATE_TEST_SUITE_P(
    Wire, DownloadErrors,
    ::testing::Values(
        ErrorCase{"nothing at all", nullptr, "", 400, "missing field: id"},
        ErrorCase{"only a file name", nullptr, "?filename=a.pdf", 400, "missing field: id"},
        ErrorCase{"an id of dots", nullptr, "?id=...&session=s-42&filename=a.pdf", 400,
                  "missing field: id"},
        ErrorCase{"no session", nullptr, "?id=alice&filename=a.pdf", 400, "missing field: session"},
        ErrorCase{"no file name", nullptr, "?id=alice&session=s-42", 400,
                  "missing field: filename"},
        ErrorCase{"a file name of two dots", nullptr, "?" + kQuery + "..", 400,
                  "missing field: filename"},
        ErrorCase{"no such file", nullptr, "?" + kQuery + "b.pdf", 404, "file not found"},
        ErrorCase{"no such session", nullptr, "?id=alice&session=s-43&filename=a.pdf", 404,
                  "file not found"},
        ErrorCase{"the name is a folder",
                  [](const TempDir& dir) { dir.write("docs/alice/s-42/sub/x.txt", "x"); },
                  "?" + kQuery + "sub", 404, "file not found"},
        ErrorCase{"the session is a file",
                  [](const TempDir& dir) { dir.write("docs/alice/s-9", "a file"); },
                  "?id=alice&session=s-9&filename=a.pdf", 404, "file not found"},
        // Staged uploads are named with a leading blank, which the sanitiser trims away.
        ErrorCase{"a staged file",
                  [](const TempDir& dir) { dir.write("docs/alice/s-42/ up.pdf", "half"); },
                  "?" + kQuery + "%20up.pdf", 404, "file not found"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return nameOf(info.param.name); });

// Both files exist here. The requested " up.pdf" is trimmed to "up.pdf", so the finished file is
// served although the staged one matches the request byte for byte.
TEST_F(DownloadServer, AStagedNameNeverShadowsTheStoredOne) {
  store("up.pdf", "stored");
  dir_.write("docs/alice/s-42/ up.pdf", "staged");
  EXPECT_EQ(send(download("%20up.pdf")).body, "stored");
}

// The same name exists at both levels with different content, so the body tells which folder was
// used.
TEST_F(DownloadServer, ThePropertySelectsTheFolderWhereThereIsOne) {
  store("a.txt", "session level");
  dir_.write("docs/alice/s-42/p7/a.txt", "property level");
  HttpResponse response = send(download("a.txt&prop=p7"));
  // The Windows program has no property level: the field is ignored there.
  EXPECT_EQ(response.body, targetIsWindows() ? "session level" : "property level");
}

// --- types and dispositions ----------------------------------------------------------------

struct TypeCase {
  // The name in plain UTF-8, as stored on disk; the test encodes it for the link.
  std::string file;
  std::string extra;  // more of the query
  std::string type;
  std::string disposition;
};

// "a.PNG" shows that the extension is matched without regard to case while the name keeps its
// spelling. Only the value 1 asks for inline: 0 and yes both leave an attachment. "Grüße.pdf" gets
// two names: a plain one with one underscore for each non-ASCII character, not for each byte, and
// an encoded one in which ü is %C3%BC and ß is %C3%9F.
TEST_F(DownloadServer, TypesComeFromTheTableAndOnlySafeOnesShowInline) {
  const std::vector<TypeCase> cases = {
      {"a.pdf", "", "application/pdf", R"(attachment; filename="a.pdf")"},
      {"a.pdf", "&inline=1", "application/pdf", R"(inline; filename="a.pdf")"},
      {"a.PNG", "&inline=1", "image/png", R"(inline; filename="a.PNG")"},
      {"a.png", "&inline=0", "image/png", R"(attachment; filename="a.png")"},
      {"a.png", "&inline=yes", "image/png", R"(attachment; filename="a.png")"},
      // Types that can run script in a page never show inline.
      {"page.html", "&inline=1", "text/html; charset=utf-8", R"(attachment; filename="page.html")"},
      {"icon.svg", "&inline=1", "image/svg+xml", R"(attachment; filename="icon.svg")"},
      {"app.js", "", "text/javascript; charset=utf-8", R"(attachment; filename="app.js")"},
      // No sniffing: an unknown extension or none at all is just bytes.
      {"notes", "&inline=1", "application/octet-stream", R"(attachment; filename="notes")"},
      {"data.qbxunknown", "", "application/octet-stream",
       R"(attachment; filename="data.qbxunknown")"},
      {"Grüße.pdf", "", "application/pdf",
       R"(attachment; filename="Gr__e.pdf"; filename*=UTF-8''Gr%C3%BC%C3%9Fe.pdf)"},
  };
  // Every file holds HTML whatever its extension, so a type guessed from the content would show up
  // as text/html.
  for (const TypeCase& c : cases) {
    store(c.file, "<html><script>alert(1)</script></html>");
  }
  for (const TypeCase& c : cases) {
    std::string name;
    // The loop variable is unsigned so that bytes from 0x80 up compare and shift correctly. The
    // byte 0xC3 becomes "%C3": its upper half is 12, the digit C, and its lower half is 3.
    for (unsigned char ch : c.file) {
      if (ch < 0x80) {
        name += static_cast<char>(ch);
      } else {
        constexpr char kHex[] = "0123456789ABCDEF";
        name += '%';
        name += kHex[ch >> 4];
        name += kHex[ch & 0xF];
      }
    }
    // The extra parameters follow the name unencoded, so their "&" and "=" keep their meaning.
    HttpResponse response = send(download(name + c.extra));
    EXPECT_EQ(response.status, 200) << c.file;
    EXPECT_EQ(response.header("Content-Type"), c.type) << c.file << c.extra;
    EXPECT_EQ(response.header("Content-Disposition"), c.disposition) << c.file << c.extra;
    EXPECT_EQ(response.header("Content-Security-Policy"), "sandbox") << c.file;
    EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff") << c.file;
  }
}

// The other inline cases put the parameter in the link; here it travels in a URL-encoded body
// beside the other fields.
TEST_F(DownloadServer, InlineMayComeAsAFormField) {
  store("a.png", "png bytes");
  HttpResponse response = send(postRequest(
      "/downloadattachment", "application/x-www-form-urlencoded", kQuery + "a.png&inline=1"));
  EXPECT_EQ(response.header("Content-Disposition"), R"(inline; filename="a.png")");
}

// --- conditional and partial requests ------------------------------------------------------

struct RangeCase {
  std::string name;
  // Complete header lines, each with its own "\r\n".
  std::string headers;
  int status;
  std::string body;
  // nullopt means that the reply must not have a Content-Range at all.
  std::optional<std::string> contentRange;
};

void PrintTo(const RangeCase& c, std::ostream* os) {
  *os << c.name;
}

class DownloadRanges : public DownloadServer, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(DownloadRanges, AnswerAsPinned) {
  const RangeCase& c = GetParam();
  store("a.txt", kText);
  HttpResponse response = send(download("a.txt", c.headers));
  EXPECT_EQ(response.status, c.status);
  EXPECT_EQ(response.body, c.body);
  // Compares two optionals, so an unexpected header fails as well as an absent one.
  EXPECT_EQ(response.header("Content-Range"), c.contentRange);
  // A 304 has no content and the body of a 416 is an error text, so the length and the download
  // header are checked only where file bytes are sent.
  if (c.status == 200 || c.status == 206) {
    EXPECT_EQ(response.header("Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(response.header("Content-Disposition"), R"(attachment; filename="a.txt")");
  }
}

// The file has 36 bytes, positions 0 to 35. "bytes=-5" starts at 36 - 5 = 31, and an end of 1000
// is cut back to 35. A start of 36 or a suffix of 0 selects no byte and gives 416. Headers that
// are malformed, list several ranges or use another unit are ignored, so the whole file comes with
// 200. If-Range allows the partial reply only for the file's exact date: an earlier date or an
// entity tag yields the whole file.
INSTANTIATE_TEST_SUITE_P(
    Wire, DownloadRanges,
    ::testing::Values(
        RangeCase{"not modified since its date",
                  std::string("If-Modified-Since: ") + kModifiedText + "\r\n", 304, "",
                  std::nullopt},
        RangeCase{"modified since a second earlier",
                  std::string("If-Modified-Since: ") + kOneSecondEarlier + "\r\n", 200, kText,
                  std::nullopt},
        RangeCase{"a date that does not parse", "If-Modified-Since: yesterday\r\n", 200, kText,
                  std::nullopt},
        RangeCase{"the first ten bytes", "Range: bytes=0-9\r\n", 206, kText.substr(0, 10),
                  "bytes 0-9/36"},
        RangeCase{"from a position on", "Range: bytes=30-\r\n", 206, kText.substr(30),
                  "bytes 30-35/36"},
        RangeCase{"the last five bytes", "Range: bytes=-5\r\n", 206, kText.substr(31),
                  "bytes 31-35/36"},
        RangeCase{"a last position past the end", "Range: bytes=30-1000\r\n", 206, kText.substr(30),
                  "bytes 30-35/36"},
        RangeCase{"starting at the end", "Range: bytes=36-\r\n", 416, "range not satisfiable",
                  "bytes */36"},
        RangeCase{"a suffix of nothing", "Range: bytes=-0\r\n", 416, "range not satisfiable",
                  "bytes */36"},
        RangeCase{"several ranges", "Range: bytes=0-1,5-6\r\n", 200, kText, std::nullopt},
        RangeCase{"backwards", "Range: bytes=9-3\r\n", 200, kText, std::nullopt},
        RangeCase{"another unit", "Range: items=0-3\r\n", 200, kText, std::nullopt},
        RangeCase{"no dash", "Range: bytes=7\r\n", 200, kText, std::nullopt},
        RangeCase{"If-Range with the file's date",
                  std::string("Range: bytes=0-3\r\nIf-Range: ") + kModifiedText + "\r\n", 206,
                  kText.substr(0, 4), "bytes 0-3/36"},
        RangeCase{"If-Range with another date",
                  std::string("Range: bytes=0-3\r\nIf-Range: ") + kOneSecondEarlier + "\r\n", 200,
                  kText, std::nullopt},
        RangeCase{"If-Range with an entity tag", "Range: bytes=0-3\r\nIf-Range: \"v1\"\r\n", 200,
                  kText, std::nullopt}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return nameOf(info.param.name); });

// The date matches the file's own, so the same headers on a GET would not give the whole file.
TEST_F(DownloadServer, PostIgnoresConditionsAndRanges) {
  store("a.txt", kText);
  HttpResponse response = send(
      postRequest("/downloadattachment?" + kQuery + "a.txt", "", "",
                  std::string("Range: bytes=0-3\r\nIf-Modified-Since: ") + kModifiedText + "\r\n"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, kText);
}

// With a size of 0 even position 0 lies at the end, so a range that would select all of any other
// file is refused.
TEST_F(DownloadServer, AnEmptyFileDownloadsAndHasNoRanges) {
  store("empty.txt", "");
  HttpResponse whole = send(download("empty.txt"));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Length"), "0");
  HttpResponse range = send(download("empty.txt", "Range: bytes=0-\r\n"));
  EXPECT_EQ(range.status, 416);
  EXPECT_EQ(range.header("Content-Range"), "bytes */0");
}

// --- the pipeline and the route table ------------------------------------------------------

TEST_F(DownloadServer, RepliesPassTheCrossOriginPolicy) {
  store("a.txt", kText);
  const std::string origin = "Origin: http://front.example\r\n";
  // The three requests end in 200, 404 and 416, the last because position 99 lies past the 36
  // bytes. Without the header a browser would also keep the error replies from the page's script.
  for (const std::string& request : {download("a.txt", origin), download("missing", origin),
                                     download("a.txt", origin + "Range: bytes=99-\r\n")}) {
    HttpResponse response = send(request);
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "*") << response.status;
  }
  // The header stays the downloads' own.
  EXPECT_FALSE(send(get("/health")).header("Content-Disposition"));
}

// The absent Content-Disposition confirms that the static route answered and not the download.
TEST_F(DownloadServer, AStaticFileOfTheSameNameIsServedFirst) {
  store("a.txt", kText);
  dir_.write("static/index.html", "<p>entry</p>");
  dir_.write("static/downloadattachment", "a static file");
  HttpResponse viaGet = send(download("a.txt"));
  EXPECT_EQ(viaGet.body, "a static file");
  EXPECT_FALSE(viaGet.header("Content-Disposition"));
  // The static route takes only GET and HEAD.
  EXPECT_EQ(send(postRequest("/downloadattachment?" + kQuery + "a.txt", "", "")).body, kText);
}

// The stored file exists and the fields are complete, so a download route that took PUT would
// return kText. The entry page shows that the request fell through to the static files.
TEST_F(DownloadServer, OtherMethodsReachTheEntryPage) {
  store("a.txt", kText);
  dir_.write("static/index.html", "<p>entry</p>");
  EXPECT_EQ(send(get("/downloadattachment?" + kQuery + "a.txt", "", "PUT")).body, "<p>entry</p>");
}

}  // namespace
}  // namespace quillbox::testing
