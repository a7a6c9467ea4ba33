// POST /loadattachments and POST /loadattachmentslist as a client sees them on the wire.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/attachment_requests.hpp"
#include "support/attachment_server.hpp"

namespace quillbox::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Checks the two listing endpoints by laying out files, folders and links below
// docs/<id>/<session>/<prop> in the fixture's temporary directory, sending a request and comparing
// the reply. The single-folder endpoint answers with a JSON array of names, the by-property one
// with an object that maps folder names to such arrays. Refused requests go through one parameter
// table that pins the status, the content type and the exact message; the remaining tests mostly
// compare JSON. A missing folder is an empty listing, while a path that exists but cannot be read
// as a directory is a 500.
const std::string& kText = kPlainText;
// Used both in the multipart body and in the Content-Type header that announces it, so the two
// must agree. No field value may contain it, since values are written unescaped.
const std::string kBoundary = "qbx-list-7c1d";

// Writes one part per field and then the closing delimiter, which is the boundary with two more
// dashes after it. The blank line (\r\n\r\n) ends a part's headers, so {"id", "alice"} becomes the
// delimiter line, the disposition line, an empty line and "alice". With no fields the closing
// delimiter is the whole body.
std::string multipartFields(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
            value + "\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

using ListingServer = AttachmentServerTest;

// --- error replies -------------------------------------------------------------------------

struct ErrorCase {
  std::string name;
  // Prepares the directory before the request is sent; nullptr means the case needs no files.
  std::function<void(const TempDir&)> setup;
  std::string target;
  std::string json;
  int status;
  // Compared with the entire reply body, so a change of wording in the server fails the case.
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

// Takes WithParamInterface rather than TestWithParam because ListingServer already brings in
// ::testing::Test, and a second copy of that base would be ambiguous.
class ListingErrors : public ListingServer, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ListingErrors, AnswerTheFirstFailingCondition) {
  const ErrorCase& c = GetParam();
  if (c.setup) c.setup(dir_);
  HttpResponse response = send(jsonPostRequest(c.target, c.json));
  EXPECT_EQ(response.status, c.status);
  EXPECT_EQ(response.header("Content-Type"), kText);
  EXPECT_EQ(response.body, c.message);
}

// Makes the session path exist as a regular file. That separates this error from a session that
// does not exist, which lists as empty.
void sessionIsAFile(const TempDir& dir) {
  dir.write("docs/alice/s1", "a file where the session folder must be");
}

// GoogleTest accepts letters, digits and underscores in a parameter name, so other characters
// become '_': "one folder, no session" turns into "one_folder__no_session". Two cases whose names
// differ just in punctuation would collide, and names must be unique in the suite.
std::string caseName(const ::testing::TestParamInfo<ErrorCase>& info) {
  std::string name;
  // The cast below matters because std::isalnum is undefined for a negative char, which a
  // non-ASCII byte can be where char is signed.
  for (char ch : info.param.name)
    name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

// The id is checked before the session: with neither present the message names id. Values such as
// "..." and " / " count as missing, not as folder names. For the same broken session folder the
// two endpoints give different messages, so each has its own row.
INSTANTIATE_TEST_SUITE_P(
    Wire, ListingErrors,
    ::testing::Values(ErrorCase{"one folder, nothing at all", nullptr, "/loadattachments", "", 400,
                                "missing field: id"},
                      ErrorCase{"one folder, only a session", nullptr, "/loadattachments",
                                R"({"session":"s1"})", 400, "missing field: id"},
                      ErrorCase{"one folder, an id of dots", nullptr, "/loadattachments",
                                R"({"id":"...","session":"s1"})", 400, "missing field: id"},
                      ErrorCase{"one folder, no session", nullptr, "/loadattachments",
                                R"({"id":"alice"})", 400, "missing field: session"},
                      ErrorCase{"one folder, a blank session", nullptr, "/loadattachments",
                                R"({"id":"alice","session":" / "})", 400, "missing field: session"},
                      ErrorCase{"one folder, the session is a file", sessionIsAFile,
                                "/loadattachments", R"({"id":"alice","session":"s1"})", 500,
                                "cannot read attachments directory"},
                      ErrorCase{"one folder, the property is a file",
                                [](const TempDir& dir) { dir.write("docs/alice/s1/p1", "a file"); },
                                "/loadattachments", R"({"id":"alice","session":"s1","prop":"p1"})",
                                500, "cannot read attachments directory"},
                      ErrorCase{"by property, nothing at all", nullptr, "/loadattachmentslist", "",
                                400, "missing field: id"},
                      ErrorCase{"by property, only a session", nullptr, "/loadattachmentslist",
                                R"({"session":"s1"})", 400, "missing field: id"},
                      ErrorCase{"by property, no session", nullptr, "/loadattachmentslist",
                                R"({"id":"alice"})", 400, "missing field: session"},
                      ErrorCase{"by property, the session is a file", sessionIsAFile,
                                "/loadattachmentslist", R"({"id":"alice","session":"s1"})", 500,
                                "cannot read session directory"}),
    caseName);

// An unreadable session folder fails both endpoints. Compare the last test, where an unreadable
// property folder is merely left out.
TEST_F(ListingServer, AFolderThatMayNotBeReadIsAServerError) {
  dir_.write("docs/alice/s1/a.txt", "a");
  // Comes after the write, because a folder without permissions no longer lets an ordinary user
  // create files in it.
  fs::permissions(at("docs/alice/s1"), fs::perms::none);
  // The superuser bypasses permission bits, so the refusal shows up just for a process without
  // that privilege.
  startAsPlainUser();
  const std::string json = R"({"id":"alice","session":"s1"})";
  HttpResponse one = send(jsonPostRequest("/loadattachments", json));
  EXPECT_EQ(one.status, 500);
  EXPECT_EQ(one.body, "cannot read attachments directory");
  HttpResponse all = send(jsonPostRequest("/loadattachmentslist", json));
  EXPECT_EQ(all.status, 500);
  EXPECT_EQ(all.body, "cannot read session directory");
}

// --- one folder ----------------------------------------------------------------------------

TEST_F(ListingServer, MissingFoldersListAsEmpty) {
  const std::string json = R"({"id":"alice","session":"s1"})";
  // Without docs at all, then with docs but neither the session nor the property.
  expectJson(send(jsonPostRequest("/loadattachments", json)), "[]");
  expectJson(send(jsonPostRequest("/loadattachmentslist", json)), "{}");
  // Now docs/alice exists but s1 does not, and "other" exists without a "nope" folder, so the
  // lookup fails one level deeper each time.
  dir_.write("docs/alice/other/a.txt", "a");
  expectJson(send(jsonPostRequest("/loadattachments", json)), "[]");
  expectJson(
      send(jsonPostRequest("/loadattachments?prop=nope", R"({"id":"alice","session":"other"})")),
      "[]");
  expectJson(send(jsonPostRequest("/loadattachmentslist", json)), "{}");
}

// An existing empty folder and a missing one are indistinguishable to the client.
TEST_F(ListingServer, AnEmptyFolderListsAsAnEmptyArray) {
  fs::create_directories(at("docs/alice/s1"));
  expectJson(send(jsonPostRequest("/loadattachments", R"({"id":"alice","session":"s1"})")), "[]");
}

TEST_F(ListingServer, FilesComeInByteOrderAndOnlyRealDirectoriesAreLeftOut) {
  // The names are picked to tell byte order from other orders: 'B' (0x42) sorts before '_' (0x5F)
  // and 'a' (0x61), "a10" before "a9" because '1' is less than '9', and the UTF-8 name last
  // because it starts with 0xC3.
  for (const char* name : {"a9", "a10", "a.pdf", "B.pdf", ".DS_Store", "_x", "\xC3\xA9.txt"})
    dir_.write("docs/alice/s1/"s + name, name);
  fs::create_directories(at("docs/alice/s1/sub/inner"));
  dir_.write("docs/alice/s1/sub/deep.txt", "not listed");
  // Links are judged by themselves, not by their target: the one to a directory is listed like a
  // file, and so is the one whose target does not exist.
  fs::create_directory_symlink("sub", at("docs/alice/s1/linkToSub"));
  fs::create_symlink("a9", at("docs/alice/s1/linkToFile"));
  fs::create_symlink("nowhere", at("docs/alice/s1/dangling"));
  ASSERT_EQ(::mkfifo(at("docs/alice/s1/pipe").c_str(), 0600), 0);

  expectJson(send(jsonPostRequest("/loadattachments", R"({"id":"alice","session":"s1"})")),
             R"([".DS_Store","B.pdf","_x","a.pdf","a10","a9","dangling","linkToFile",)"
             R"("linkToSub","pipe","é.txt"])");
}

TEST_F(ListingServer, ThePropertySelectsTheSubFolder) {
  dir_.write("docs/alice/s1/top.txt", "t");
  dir_.write("docs/alice/s1/p1/inner.txt", "i");
  struct Case {
    std::string json;
    std::string reply;
  };
  // "../p1" is reduced to p1, and "..." to nothing, which selects the session folder itself just
  // as an absent prop does.
  const std::vector<Case> cases = {
      {R"({"id":"alice","session":"s1"})", R"(["top.txt"])"},
      {R"({"id":"alice","session":"s1","prop":"p1"})", R"(["inner.txt"])"},
      {R"({"id":"alice","session":"s1","prop":"../p1"})", R"(["inner.txt"])"},
      {R"({"id":"alice","session":"s1","prop":"..."})", R"(["top.txt"])"},
      {R"({"id":"alice","session":"s1","prop":"p2"})", "[]"},
  };
  for (const Case& c : cases)
    expectJson(send(jsonPostRequest("/loadattachments", c.json)), c.reply);
}

TEST_F(ListingServer, EveryRequestFormFindsTheSameFolder) {
  dir_.write("docs/alice/s1/p1/f.txt", "f");
  const std::string expected = R"(["f.txt"])";
  // Field names match regardless of case, in JSON and in XML alike, and the last request carries
  // its fields in the query string with an empty body.
  const std::vector<std::string> requests = {
      jsonPostRequest("/loadattachments", R"({"id":"alice","session":"s1","prop":"p1"})"),
      jsonPostRequest("/loadattachments", R"({"ID":"alice","Session":"s1","PROP":"p1"})"),
      // A body value wins over the query string; a body value of nothing gives way to it.
      jsonPostRequest("/loadattachments?session=s2&id=bob",
                      R"({"id":"...","session":"s1","prop":"p1"})"),
      postRequest("/loadattachments", "application/x-www-form-urlencoded",
                  "id=alice&session=s1&prop=p1"),
      postRequest("/loadattachments", "multipart/form-data; boundary=" + kBoundary,
                  multipartFields({{"id", "alice"}, {"session", "s1"}, {"prop", "p1"}})),
      postRequest("/loadattachments", "application/xml",
                  "<q><ID>alice</ID><Session>s1</Session><Prop>p1</Prop></q>"),
      postRequest("/loadattachments?id=alice&session=s1&prop=p1", "", ""),
  };
  // Index 2 is the request that resolves to bob, who has no folder yet, hence "[]". Adding a
  // request ahead of it means changing this index and the requests[2] below.
  for (std::size_t i = 0; i < requests.size(); ++i) {
    HttpResponse response = send(requests[i]);
    EXPECT_EQ(response.body, i == 2 ? "[]" : expected) << requests[i];
  }
  // The body's own session s1 won, and "..." gave way to the query's id bob.
  dir_.write("docs/bob/s1/p1/bobs.txt", "b");
  // The file turns up only if both choices were right: id alice would have returned f.txt, and
  // session s2 would have stayed empty.
  expectJson(send(requests[2]), R"(["bobs.txt"])");
}

TEST_F(ListingServer, TraversalInAnyFieldStaysInsideDocs) {
  // A decoy beside docs, where an id of "../etc" taken literally would lead. The fields must
  // instead reduce to etc, x and p below docs, whether the dots, slashes, backslash or NUL arrive
  // plain, JSON-escaped or percent-encoded.
  dir_.write("etc/x/secret.txt", "outside the store");
  dir_.write("docs/etc/x/p/inside.txt", "inside");
  const std::vector<std::string> requests = {
      jsonPostRequest("/loadattachments", R"({"id":"../../etc","session":"x","prop":"/p"})"),
      jsonPostRequest("/loadattachments", R"({"id":"/etc","session":"..\\x","prop":"../../p"})"),
      postRequest("/loadattachments?id=etc%00&session=%2E%2E%2Fx&prop=p%00", "", ""),
  };
  for (const std::string& request : requests)
    expectJson(send(request), R"(["inside.txt"])");
  // Had the id escaped docs, the decoy session holds no subfolder and the reply would be {}.
  expectJson(send(jsonPostRequest("/loadattachmentslist", R"({"id":"../etc","session":"/x/"})")),
             R"({"p":["inside.txt"]})");
}

// --- by property ---------------------------------------------------------------------------

TEST_F(ListingServer, ByPropertyReportsEachTokenNamedSubFolderUnderItsOnDiskName) {
  dir_.write("docs/alice/s1/loose.txt", "files beside the property folders are not reported");
  // Written before A.txt although it is listed after it, so the expected order is that of the
  // names, not of creation.
  dir_.write("docs/alice/s1/p1/b.txt", "b");
  dir_.write("docs/alice/s1/p1/A.txt", "a");
  // A folder inside a property folder is neither listed in p1 nor reported as a property.
  fs::create_directories(at("docs/alice/s1/p1/nested"));
  // An empty property folder keeps its key, with an empty array.
  fs::create_directories(at("docs/alice/s1/p2"));
  dir_.write("docs/alice/s1/my prop/x.txt", "x");
  dir_.write("docs/alice/s1/___/hidden.txt", "no letter or digit in the name");
  dir_.write("docs/alice/s1/.../hidden.txt", "no letter or digit in the name");
  // A link to a property folder gets no key of its own, unlike in the single-folder listing, where
  // such a link appears as a name.
  fs::create_directory_symlink("p1", at("docs/alice/s1/linkToP1"));

  const std::string reply = R"({"my prop":["x.txt"],"p1":["A.txt","b.txt"],"p2":[]})";
  expectJson(send(jsonPostRequest("/loadattachmentslist", R"({"id":"alice","session":"s1"})")),
             reply);
  // A property in the request changes nothing here.
  expectJson(send(postRequest("/loadattachmentslist?prop=p1", "application/x-www-form-urlencoded",
                              "id=alice&session=s1")),
             reply);
}

// Loose files do not count as a property, so this session looks the same as one that does not
// exist.
TEST_F(ListingServer, ByPropertyOfASessionWithOnlyFilesIsAnEmptyObject) {
  dir_.write("docs/alice/s1/a.txt", "a");
  expectJson(send(postRequest("/loadattachmentslist?id=alice&session=s1", "", "")), "{}");
}

// The locked folder loses its key altogether, so the client sees neither an error nor an empty
// array for it, and the readable folder is still reported.
TEST_F(ListingServer, ByPropertyLeavesOutASubFolderThatMayNotBeRead) {
  dir_.write("docs/alice/s1/locked/a.txt", "a");
  dir_.write("docs/alice/s1/open/b.txt", "b");
  fs::permissions(at("docs/alice/s1/locked"), fs::perms::none);
  startAsPlainUser();
  expectJson(send(jsonPostRequest("/loadattachmentslist", R"({"id":"alice","session":"s1"})")),
             R"({"open":["b.txt"]})");
}

}  // namespace
}  // namespace quillbox::testing
