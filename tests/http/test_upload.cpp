// POST /upload as a client sees it on the wire, and what it leaves on disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/attachment_requests.hpp"
#include "support/attachment_server.hpp"
#include "support/compression.hpp"

namespace quillbox::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string& kText = kPlainText;

// Builds the exact body a successful upload must return, so tests compare it as text: {"b.txt",
// "a.txt"} gives {"files":["b.txt","a.txt"],"ok":true}, and no names give an empty list. Names are
// pasted in without JSON escaping, so pass only names that need none.
std::string filesReply(const std::vector<std::string>& names) {
  std::string reply = "{\"files\":[";
  for (std::size_t i = 0; i < names.size(); ++i)
    reply += (i ? ",\"" : "\"") + names[i] + "\"";
  return reply + "],\"ok\":true}";
}

// Paths come back relative to root and sorted by the set, so a test can compare the whole store
// with a literal. The iterator throws when root does not exist.
std::set<std::string> regularFilesOf(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // is_regular_file() follows links, so a link to a file would pass it; the second test keeps
    // links out of the result.
    if (entry.is_regular_file() && !entry.is_symlink())
      files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

// lstat reports on a link itself rather than its target. The mask drops the file type and keeps
// the permission, set-id and sticky bits; a path that cannot be read gives 0, which fails a
// comparison with any real mode.
unsigned modeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Tests that shape the server's process (mask, limits) do so before the first request.
class UploadServer : public AttachmentServerTest {
 protected:
  // No staged file (a name that begins with a space) is left anywhere in the store.
  bool stagingIsEmpty() const {
    // The recursive iterator throws on a missing folder, and a store that was never created holds
    // no staged file.
    if (!fs::exists(at("docs"))) return true;
    for (const auto& entry : fs::recursive_directory_iterator(at("docs"))) {
      if (entry.path().filename().string().starts_with(' ')) return false;
    }
    return true;
  }
};

// Compares the whole body, so a message with a trailing newline or extra detail fails as well.
void expectError(const HttpResponse& response, int status, const std::string& message) {
  EXPECT_EQ(response.status, status);
  EXPECT_EQ(response.header("Content-Type"), kText);
  EXPECT_EQ(response.body, message);
}

// --- error replies, in the order they are tested -------------------------------------------

struct ErrorCase {
  // Also becomes the test's name once other characters are turned into underscores, so it must
  // stay unique after that change.
  std::string name;
  // May be null. It runs before the first snapshot of the tree, so what it creates does not count
  // towards created.
  std::function<void(const TempDir&)> setup;
  std::string request;
  int status;
  std::string message;
  std::set<std::string> created;  // what the failed request may leave below the working folder
};

// GoogleTest finds this overload by argument lookup and shows the name in its output; without it a
// failing parameter would be dumped as raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one UploadServer already has.
class UploadErrors : public UploadServer, public ::testing::WithParamInterface<ErrorCase> {};

// Checks the reply and its side effects together: the tree is listed before and after the request,
// and the difference must equal the paths the case allows.
TEST_P(UploadErrors, AnswerTheFirstFailingCondition) {
  const ErrorCase& c = GetParam();
  if (c.setup) c.setup(dir_);
  const std::set<std::string> before = treeOf(dir_.path());
  expectError(send(c.request), c.status, c.message);

  // Only additions are collected. A path that the request removed or rewrote would not show up
  // here.
  std::set<std::string> created;
  for (const std::string& path : treeOf(dir_.path())) {
    if (!before.count(path)) created.insert(path);
  }
  EXPECT_EQ(created, c.created);
}

// The two fields an upload cannot do without; they lead to the folder docs/alice/s1 used by most
// of the tests below.
const std::vector<FormPart> kAliceS1 = {formField("user", "alice"), formField("session", "s1")};

// Works on its own copy of the parts and puts the fields in front, so {document} becomes user,
// session, document in the body.
std::vector<FormPart> withAliceS1(std::vector<FormPart> parts) {
  parts.insert(parts.begin(), kAliceS1.begin(), kAliceS1.end());
  return parts;
}

// What a request leaves when it gets past the form checks and then fails on a file name: the three
// folder levels exist, but no file does.
const std::set<std::string> kSessionFolders = {"docs", "docs/alice", "docs/alice/s1"};

// The cases follow the order of the server's checks: form, user, session, documents, folder, then
// each name and its save. Some break two conditions at once to pin that order. A user of "../"
// without a session must complain about the user, and a blocked docs folder with the name ".."
// must give the 500 for the folder, not the 400 for the name.
INSTANTIATE_TEST_SUITE_P(
    Wire, UploadErrors,
    ::testing::Values(
        ErrorCase{"nothing at all",
                  nullptr,
                  postRequest("/upload", "", ""),
                  400,
                  "invalid multipart form",
                  {}},
        ErrorCase{"a JSON body",
                  nullptr,
                  postRequest("/upload", "application/json",
                              R"({"user":"alice","session":"s1","documents":"x"})"),
                  400,
                  "invalid multipart form",
                  {}},
        ErrorCase{"a deflate-encoded form",
                  nullptr,
                  postRequest("/upload", uploadContentType(),
                              zlibOf(multipartBody(withAliceS1({formDocument("a.txt", "a")}))),
                              "Content-Encoding: deflate\r\n"),
                  400,
                  "invalid multipart form",
                  {}},
        ErrorCase{"a form without any known field",
                  nullptr,
                  formRequest({formField("other", "x")}),
                  400,
                  "missing form field: user",
                  {}},
        ErrorCase{"a user that sanitises to nothing, and no session",
                  nullptr,
                  formRequest({formField("user", "../"), formDocument("a.txt", "a")}),
                  400,
                  "missing form field: user",
                  {}},
        ErrorCase{"no session",
                  nullptr,
                  formRequest({formField("user", "alice"), formDocument("a.txt", "a")}),
                  400,
                  "missing form field: session",
                  {}},
        ErrorCase{"a session that sanitises to nothing",
                  nullptr,
                  formRequest({formField("user", "alice"), formField("session", "..."),
                               formDocument("a.txt", "a")}),
                  400,
                  "missing form field: session",
                  {}},
        ErrorCase{"documents as a plain field",
                  nullptr,
                  formRequest(withAliceS1({formField("documents", "just text")})),
                  400,
                  "missing files: documents",
                  {}},
        ErrorCase{"documents with an empty filename",
                  nullptr,
                  formRequest(withAliceS1({formDocument("", "x")})),
                  400,
                  "missing files: documents",
                  {}},
        ErrorCase{"files under another name",
                  nullptr,
                  formRequest(withAliceS1({formDocument("a.txt", "a", "document")})),
                  400,
                  "missing files: documents",
                  {}},
        // The folder is made before any name is looked at.
        ErrorCase{"docs is a file",
                  [](const TempDir& dir) { dir.write("docs", "not a folder"); },
                  formRequest(withAliceS1({formDocument("..", "a")})),
                  500,
                  "cannot create upload directory",
                  {}},
        ErrorCase{"the user level is a file",
                  [](const TempDir& dir) { dir.write("docs/alice", "not a folder"); },
                  formRequest(withAliceS1({formDocument("a.txt", "a")})),
                  500,
                  "cannot create upload directory",
                  {}},
        ErrorCase{"a name of two dots", nullptr,
                  formRequest(withAliceS1({formDocument("..", "a")})), 400, "invalid filename",
                  kSessionFolders},
        ErrorCase{"a name whose base name is a blank", nullptr,
                  formRequest(withAliceS1({formDocument("report.pdf/ ", "a")})), 400,
                  "invalid filename", kSessionFolders},
        ErrorCase{"a name of an existing sub-folder",
                  [](const TempDir& dir) { dir.write("docs/alice/s1/p1/inner.txt", "inner"); },
                  formRequest(withAliceS1({formDocument("p1", "a")})),
                  500,
                  "cannot save file p1",
                  {}},
        // The system would read the name only up to the NUL.
        ErrorCase{"a name with a NUL byte", nullptr,
                  formRequest(withAliceS1({FormPart{
                      "name=\"documents\"; filename*=UTF-8''a%00b.txt", "new", ""}})),
                  500, "cannot save file a\0b.txt"s, kSessionFolders}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) {
      // GoogleTest accepts only letters, digits and underscores here, so "no session" becomes
      // "no_session". The cast matters because isalnum is undefined for negative char values.
      std::string name;
      for (char ch : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// A path handed to the system as a C string ends at the first NUL, so "a\0b.txt" would open "a".
// The file of that shorter name is planted first and must keep its text. The reply itself is
// covered by the matching case in UploadErrors.
TEST_F(UploadServer, ANulByteInANameNeverReachesAShorterName) {
  dir_.write("docs/alice/s1/a", "must stay");
  send(formRequest(
      withAliceS1({FormPart{"name=\"documents\"; filename*=UTF-8''a%00b.txt", "x", ""}})));
  EXPECT_EQ(dir_.read("docs/alice/s1/a"), "must stay");
}

// --- stored files --------------------------------------------------------------------------

TEST_F(UploadServer, StoresEveryDocumentInBodyOrderWithItsExactBytes) {
  const std::string binary = "\x00\x01\r\n--" + formBoundary() + "x\r\n\xFF"s;
  // The session field comes after the first document, so the folder can only be settled from the
  // whole form. The part named "attachments" must be neither stored nor listed, and the reply
  // keeps body order, b before a, rather than sorting.
  HttpResponse response =
      send(formRequest({formField("user", "alice"), formDocument("b.txt", binary),
                        formDocument("ignored.txt", "other part", "attachments"),
                        formField("session", "s1"), formDocument("a.txt", "alpha")}));
  expectJson(response, filesReply({"b.txt", "a.txt"}));
  EXPECT_EQ(dir_.read("docs/alice/s1/b.txt"), binary);
  EXPECT_EQ(dir_.read("docs/alice/s1/a.txt"), "alpha");
  // Looks at the whole store rather than at two known paths, so ignored.txt would be found in
  // whatever folder it had landed.
  EXPECT_EQ(regularFilesOf(at("docs")),
            (std::set<std::string>{"alice/s1/a.txt", "alice/s1/b.txt"}));
  EXPECT_TRUE(stagingIsEmpty());
}

// Large bodies reuse buffers of earlier requests; a smaller body after a larger one must not
// carry any of the larger one's bytes.
TEST_F(UploadServer, LargeBodiesInARowOnOneConnectionAreStoredExactly) {
  // The raw connection needs the server's port, so the server has to be running before it is
  // opened.
  start();
  RawConnection connection(server_->port());
  // The sizes go down twice and then up again: 3 MiB, 1 MiB, 700 KiB, 2 MiB. All go to one file
  // name, so a leftover tail from a larger upload would show in the stored file too.
  const std::size_t sizes[] = {3 * 1024 * 1024, 1024 * 1024, 700 * 1024, 2 * 1024 * 1024};
  char fill = 'a';
  for (std::size_t size : sizes) {
    std::string content(size, fill);
    // The marks at both ends reveal a body that was cut or shifted, which a run of one repeated
    // letter would hide except by its length.
    content.front() = content.back() = '#';
    connection.send(formRequest({formField("user", "alice"), formField("session", "s1"),
                                 formDocument("big.bin", content)}));
    expectJson(connection.readResponse(), filesReply({"big.bin"}));
    EXPECT_EQ(dir_.read("docs/alice/s1/big.bin"), content) << size << " bytes";
    ++fill;
  }
}

TEST_F(UploadServer, FolderLevelsComeFromSanitisedFormValues) {
  // Every case leads to a different folder, and the uploaded content is that folder's path, so a
  // file that lands in the wrong place also has the wrong text.
  struct Case {
    std::string target;
    std::vector<FormPart> fields;
    std::string folder;
  };
  // Leading dots and separators go, and a slash inside a value becomes an underscore: "../x" gives
  // x, "/etc" gives etc, "a/b" gives a_b. A prop that is empty or reduces to nothing just drops
  // its level, whereas the same in user is an error. In the last case the query's session wins
  // over the form's s9.
  const std::vector<Case> cases = {
      {"/upload", {formField("user", "u1"), formField("session", "s1")}, "docs/u1/s1"},
      {"/upload",
       {formField("user", "u2"), formField("session", "s1"), formField("prop", "...")},
       "docs/u2/s1"},
      {"/upload",
       {formField("user", "u3"), formField("session", "s1"), formField("prop", "")},
       "docs/u3/s1"},
      {"/upload",
       {formField("user", "u4"), formField("session", "s1"), formField("prop", "../x")},
       "docs/u4/s1/x"},
      {"/upload",
       {formField("user", "u5"), formField("session", "s1"), formField("prop", "p7")},
       "docs/u5/s1/p7"},
      {"/upload", {formField("user", "a/b"), formField("session", "s1")}, "docs/a_b/s1"},
      {"/upload", {formField("user", "/etc"), formField("session", "s1")}, "docs/etc/s1"},
      {"/upload", {formField("user", "..\\..\\w"), formField("session", "s1")}, "docs/w/s1"},
      {"/upload", {formField("user", "v"), formField("session", "s\0"s)}, "docs/v/s"},
      // The query string is consulted before the form's own fields.
      {"/upload?user=carol",
       {formField("user", "bob"), formField("session", "s1")},
       "docs/carol/s1"},
      {"/upload?user=../../tmp&session=%2Fetc", {formField("session", "s9")}, "docs/tmp/etc"},
  };
  std::set<std::string> expectedFiles;
  for (const Case& c : cases) {
    std::vector<FormPart> parts = c.fields;
    parts.push_back(formDocument("f.txt", c.folder));
    expectJson(send(formRequest(parts, c.target)), filesReply({"f.txt"}));
    EXPECT_EQ(dir_.read(c.folder + "/f.txt"), c.folder);
    expectedFiles.insert(c.folder + "/f.txt");
  }
  // Nothing was written anywhere else, in docs or beside it.
  EXPECT_EQ(regularFilesOf(dir_.path()), expectedFiles);
}

TEST_F(UploadServer, FileNamesAreReducedToSafeBaseNames) {
  // 300 characters in all. The stored name is the first 255 of them, so the extension is lost.
  const std::string longName = std::string(296, 'n') + ".txt";
  struct Case {
    std::string params;  // the filename parameter as sent
    std::string stored;
  };
  // Only the text after the last "/" is kept, while a backslash is an ordinary character that
  // becomes an underscore: "..\x" turns into ".._x". Percent decoding comes first, so
  // %2E%2E%2Fup%2Fdown.txt is read as ../up/down.txt and stored as down.txt.
  const std::vector<Case> cases = {
      {"filename=\" ../../etc/passwd \"", "passwd"},
      {"filename=\"/etc/hosts\"", "hosts"},
      {"filename=\"a\\b.txt\"", "a_b.txt"},
      {"filename=\"..\\x\"", ".._x"},
      {"filename=\"C:\\Users\\me\\a.txt\"", "C:_Users_me_a.txt"},
      {"filename=\"my file (1).txt\"", "my file (1).txt"},
      {"filename=\".env\"", ".env"},
      {"filename*=UTF-8''%2E%2E%2Fup%2Fdown.txt", "down.txt"},
      {"filename=\"" + longName + "\"", std::string(255, 'n')},
  };
  std::set<std::string> expectedFiles;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A session folder per case (s0, s1 and so on) keeps one case from overwriting or masking the
    // result of another.
    const std::string session = "s" + std::to_string(i);
    HttpResponse response = send(
        formRequest({formField("user", "alice"), formField("session", session),
                     FormPart{"name=\"documents\"; " + cases[i].params, cases[i].stored, ""}}));
    expectJson(response, filesReply({cases[i].stored}));
    const std::string stored = "docs/alice/" + session + "/" + cases[i].stored;
    EXPECT_EQ(dir_.read(stored), cases[i].stored) << cases[i].params;
    expectedFiles.insert(stored);
  }
  // A name that escaped its folder would appear here as an extra path, since the walk covers the
  // whole working directory.
  EXPECT_EQ(regularFilesOf(dir_.path()), expectedFiles);
}

// The second content is shorter than the first, so writing over the old file without cutting it
// would leave a visible tail. The reply has one entry per part, not per stored file.
TEST_F(UploadServer, TwoPartsWithOneNameKeepTheSecondAndListBoth) {
  expectJson(send(formRequest(withAliceS1(
                 {formDocument("x.txt", "first, and longer"), formDocument("x.txt", "second")}))),
             filesReply({"x.txt", "x.txt"}));
  EXPECT_EQ(dir_.read("docs/alice/s1/x.txt"), "second");
}

TEST_F(UploadServer, AZeroByteFileIsStoredEmpty) {
  expectJson(send(formRequest(withAliceS1({formDocument("empty.bin", "")}))),
             filesReply({"empty.bin"}));
  // Tells an empty file from one that was never created; file_size would throw on a missing path.
  EXPECT_TRUE(fs::is_regular_file(at("docs/alice/s1/empty.bin")));
  EXPECT_EQ(fs::file_size(at("docs/alice/s1/empty.bin")), 0u);
}

// Documents are checked and saved one after another, so a 400 does not mean that nothing was
// stored: parts ahead of the bad name remain and are not rolled back.
TEST_F(UploadServer, FilesBeforeAnInvalidNameStayStored) {
  expectError(
      send(formRequest(withAliceS1({formDocument("good.txt", "good"), formDocument("..", "x")}))),
      400, "invalid filename");
  EXPECT_EQ(dir_.read("docs/alice/s1/good.txt"), "good");
}

// The Content-Type describes the form inside the compression. Only gzip is unpacked this way; the
// deflate case in UploadErrors is refused as an invalid form.
TEST_F(UploadServer, AGzipEncodedFormIsHandledAsIfSentPlain) {
  const std::string body = multipartBody(withAliceS1({formDocument("z.txt", "zipped content")}));
  expectJson(
      send(postRequest("/upload", uploadContentType(), gzipOf(body), "Content-Encoding: gzip\r\n")),
      filesReply({"z.txt"}));
  EXPECT_EQ(dir_.read("docs/alice/s1/z.txt"), "zipped content");
}

// Writing through the link would put "new" into outside.txt. The upload must take the place of the
// link itself and leave a regular file there.
TEST_F(UploadServer, ALinkAtTheFinalNameIsReplacedAndItsTargetKept) {
  dir_.write("outside.txt", "outside the store");
  fs::create_directories(at("docs/alice/s1"));
  // A relative target is resolved from the folder that holds the link, so three steps up from
  // docs/alice/s1 reach the working directory.
  fs::create_symlink("../../../outside.txt", at("docs/alice/s1/l.txt"));
  expectJson(send(formRequest(withAliceS1({formDocument("l.txt", "new")}))), filesReply({"l.txt"}));
  EXPECT_FALSE(fs::is_symlink(at("docs/alice/s1/l.txt")));
  EXPECT_EQ(dir_.read("docs/alice/s1/l.txt"), "new");
  EXPECT_EQ(dir_.read("outside.txt"), "outside the store");
}

// --- modes ---------------------------------------------------------------------------------

TEST_F(UploadServer, NewFoldersAndFilesTakeTheirModesUnderTheMaskAndOldFilesKeepTheirs) {
  // This level exists before the upload with a mode the mask would not produce, which shows that
  // existing folders are left as they are.
  fs::create_directories(at("docs/alice"));
  fs::permissions(at("docs/alice"), fs::perms(0700));
  // The mask belongs to the process and is inherited by the server when it starts. It is put back
  // right after start() so that files the test makes later are not affected. With 027, folders get
  // 0777 less the mask, 0750, and files 0666 less the mask, 0640.
  mode_t previous = ::umask(027);
  start();
  ::umask(previous);

  expectJson(send(formRequest({formField("user", "alice"), formField("session", "s1"),
                               formField("prop", "p1"), formDocument("a.txt", "v1")})),
             filesReply({"a.txt"}));
  EXPECT_EQ(modeOf(at("docs/alice")), 0700u);
  for (const char* folder : {"docs/alice/s1", "docs/alice/s1/p1"})
    EXPECT_EQ(modeOf(at(folder)), 0750u) << folder;
  EXPECT_EQ(modeOf(at("docs/alice/s1/p1/a.txt")), 0640u);

  // Mode 0604 lets others read, which the mask 027 takes away from any newly created file. The
  // second upload can only end with this mode if the server copies it from the old file on
  // purpose.
  fs::permissions(at("docs/alice/s1/p1/a.txt"), fs::perms(0604));
  expectJson(send(formRequest({formField("user", "alice"), formField("session", "s1"),
                               formField("prop", "p1"), formDocument("a.txt", "v2")})),
             filesReply({"a.txt"}));
  EXPECT_EQ(dir_.read("docs/alice/s1/p1/a.txt"), "v2");
  EXPECT_EQ(modeOf(at("docs/alice/s1/p1/a.txt")), 0604u);
}

// --- failures keep the previous version ----------------------------------------------------

TEST_F(UploadServer, AWriteThatFailsPartWayKeepsThePreviousVersion) {
  // The server inherits a file-size limit (and an ignored SIGXFSZ), so a big write stops
  // part-way, for root as for anyone.
  struct rlimit saved {};
  // Saved first, because the limit must be restored in the test process once the server has
  // inherited it; otherwise later large writes by the tests would fail as well.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // The default action of SIGXFSZ ends the process. An ignored signal stays ignored across fork
  // and exec, so in the server the write fails with an error that it can report.
  auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // Only the soft limit is lowered, to 65536 bytes. The hard limit stays, so even a user without
  // privileges can raise the soft one back.
  limited.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  start();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previousHandler);

  expectJson(send(formRequest(withAliceS1({formDocument("doc.bin", "version one")}))),
             filesReply({"doc.bin"}));
  // 200000 bytes exceed the limit, so the write of doc.bin breaks off after part of the data.
  // small.txt comes before it in the body and is already stored by then.
  expectError(send(formRequest(withAliceS1({formDocument("small.txt", "fits"),
                                            formDocument("doc.bin", std::string(200000, 'x'))}))),
              500, "cannot save file doc.bin");
  EXPECT_EQ(dir_.read("docs/alice/s1/doc.bin"), "version one");
  EXPECT_EQ(dir_.read("docs/alice/s1/small.txt"), "fits");
  EXPECT_TRUE(stagingIsEmpty());
}

// A second version whose write the file system blocks: 500, and the first version stays whole.
struct BlockedWriteCase {
  // Used unchanged as the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  std::function<void(const fs::path& root)> block;
  bool asPlainUser;  // the block is a permission, which root would pass
};

void PrintTo(const BlockedWriteCase& c, std::ostream* os) {
  *os << c.name;
}

class BlockedWrite : public UploadServer, public ::testing::WithParamInterface<BlockedWriteCase> {};

TEST_P(BlockedWrite, KeepsThePreviousVersion) {
  // The first version is written straight to disk and the block is applied before the server
  // starts, so the one request sent is the one that must fail.
  dir_.write("docs/alice/s1/doc.txt", "version one");
  GetParam().block(dir_.path());
  if (GetParam().asPlainUser) {
    startAsPlainUser();
  } else {
    start();
  }
  expectError(send(formRequest(withAliceS1({formDocument("doc.txt", "version two")}))), 500,
              "cannot save file doc.txt");
  EXPECT_EQ(dir_.read("docs/alice/s1/doc.txt"), "version one");
  EXPECT_TRUE(stagingIsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, BlockedWrite,
    // The staged file is made beside the final name, so a folder that may not be written
    // refuses it before anything else happens.
    ::testing::Values(BlockedWriteCase{"attachment_folder_may_not_be_written",
                                       [](const fs::path& root) {
                                         // Mode 0555 keeps reading and searching possible, so the
                                         // old file can still be found and read while no new file
                                         // can be created beside it.
                                         fs::permissions(root / "docs/alice/s1", fs::perms(0555));
                                       },
                                       true},
                      BlockedWriteCase{"file_may_not_be_written",
                                       [](const fs::path& root) {
                                         // Renaming over a file needs write permission on the
                                         // folder, not on the file, so a staged upload could
                                         // replace a read-only file. The refusal expected here has
                                         // to come from looking at the old file's own permission.
                                         fs::permissions(root / "docs/alice/s1/doc.txt",
                                                         fs::perms(0444));
                                       },
                                       true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- concurrency ---------------------------------------------------------------------------

// Distinct content per upload, of varied length, so that a mix of two versions shows.
std::string versionOf(int thread, int request) {
  // The result depends only on the two numbers, so the test can list all valid contents in advance
  // and the clients can build the same ones again when sending.
  const std::string tag = "<" + std::to_string(thread) + ":" + std::to_string(request) + ">";
  // Between 1 and 97 KiB. For thread 0, request 1: 977 % 97 is 7, so the size is 1024 + 7 * 1024 =
  // 8192.
  const std::size_t size =
      1024 + static_cast<std::size_t>((thread * 131 + request * 977) % 97) * 1024;
  std::string content;
  // Stops at the first whole tag that reaches the size, so the text may run slightly over: 8192
  // with the 5-byte tag "<0:1>" gives 8195 bytes.
  while (content.size() < size)
    content += tag;
  return content;
}

TEST_F(UploadServer, ConcurrentUploadsAndDeletionsNeverShowAMixedFile) {
  constexpr int kThreads = 8;
  constexpr int kRequests = 50;
  const std::vector<std::string> names = {"a.bin", "b.bin", "c.bin"};
  // Shifts the names by thread: at request 0, thread 0 uses a.bin, thread 1 b.bin and thread 2
  // c.bin. Threads 0, 3 and 6 meet on one name, so there is real contention at every step.
  auto nameOf = [&](int t, int i) -> const std::string& { return names[(t + i) % names.size()]; };
  // Of every four requests two upload, the third deletes and the fourth lists. With 50 requests
  // each client makes 26 uploads, 12 deletions and 12 listings.
  auto isUpload = [](int i) { return i % 4 < 2; };
  // Filled completely before any thread starts and only looked up afterwards, which is why it has
  // no lock. Each name is uploaded at least once, so versions[name] in the reader finds an
  // existing entry; a name without uploads would make it insert one while other threads read the
  // map.
  std::map<std::string, std::set<std::string>> versions;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRequests; ++i) {
      if (isUpload(i)) versions[nameOf(t, i)].insert(versionOf(t, i));
    }
  }
  // Whatever a reader finds under a name, at any moment, is one whole uploaded version.
  auto isWholeVersion = [&](const std::string& name) {
    // Once opened, the stream stays on the same file even if the name is deleted or replaced
    // meanwhile, so a server that renames finished files into place gives a whole version here.
    // One that wrote into the file in place would not.
    std::ifstream in(at("docs/alice/s1/" + name), std::ios::binary);
    if (!in) return true;  // not there (yet, or deleted)
    std::ostringstream content;
    content << in.rdbuf();
    return versions[name].count(content.str()) > 0;
  };
  start();

  std::atomic<bool> writing = true;
  // Only the reader thread adds to this, and the test looks at it after joining that thread, so it
  // needs no lock.
  std::vector<std::string> torn;
  std::thread reader([&] {
    while (writing) {
      for (const std::string& name : names) {
        if (!isWholeVersion(name)) torn.push_back(name);
      }
    }
  });
  // One list per client, with the outer vector sized before the threads start. Each thread touches
  // only its own element, so no lock is needed, and the main thread reports the faults after
  // joining.
  std::vector<std::vector<std::string>> faults(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        const std::string& name = nameOf(t, i);
        const std::string where = std::to_string(t) + ":" + std::to_string(i) + " ";
        HttpResponse r;
        if (isUpload(i)) {
          r = exchange(server_->port(),
                       formRequest(withAliceS1({formDocument(name, versionOf(t, i))})));
          if (r.status != 200 || r.body != filesReply({name}))
            faults[t].push_back(where + "upload: " + r.body);
        } else if (i % 4 == 2) {
          r = exchange(server_->port(),
                       postRequest("/deleteattachment", "application/json",
                                   R"({"id":"alice","session":"s1","filename":")" + name + "\"}"));
          const std::string tail = ",\"file\":\"" + name + "\",\"ok\":true}";
          // Both answers are correct: another client may have deleted the file already, or nobody
          // may have uploaded it yet.
          if (r.status != 200 ||
              (r.body != "{\"deleted\":true" + tail && r.body != "{\"deleted\":false" + tail))
            faults[t].push_back(where + "delete: " + r.body);
        } else {
          r = exchange(server_->port(),
                       postRequest("/loadattachments?id=alice&session=s1", "", ""));
          boost::system::error_code error;
          // Given an error code, parse reports malformed text instead of throwing; an exception
          // that left the thread would end the whole test program.
          boost::json::value list = boost::json::parse(r.body, error);
          bool wellFormed = r.status == 200 && !error && list.is_array();
          if (wellFormed) {
            // Only the three known names may be listed. A staged file, whose name starts with a
            // space, would be caught here if a listing let it through.
            for (const boost::json::value& element : list.as_array()) {
              wellFormed = wellFormed && element.is_string() &&
                           versions.count(std::string(element.as_string())) > 0;
            }
          }
          if (!wellFormed) faults[t].push_back(where + "list: " + r.body);
        }
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // The order matters: the reader keeps checking until the last client has finished, and only
  // after its join may the main thread read torn.
  writing = false;
  reader.join();
  for (const std::vector<std::string>& threadFaults : faults) {
    for (const std::string& fault : threadFaults)
      ADD_FAILURE() << fault;
  }
  EXPECT_TRUE(torn.empty()) << torn.size() << " reads saw a partial or mixed file, first "
                            << (torn.empty() ? "" : torn.front());

  for (const auto& entry : fs::directory_iterator(at("docs/alice/s1"))) {
    const std::string name = entry.path().filename().string();
    // Stops at an unknown name before isWholeVersion looks it up, so the message names the stray
    // file rather than reporting it as a mixed one.
    ASSERT_TRUE(versions.count(name)) << name;
    EXPECT_TRUE(isWholeVersion(name)) << name;
  }
  EXPECT_TRUE(stagingIsEmpty());
}

}  // namespace
}  // namespace quillbox::testing
