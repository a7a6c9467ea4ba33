// POST /deleteattachment as a client sees it on the wire, and what it removes from disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/attachment_requests.hpp"
#include "support/attachment_server.hpp"
#include "support/target_mode.hpp"

namespace quillbox::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string& kText = kPlainText;
// The multipart request below writes this with two leading dashes before each part and with two
// more after it to close the body. The text must not occur inside a part's value, or the value
// would be cut short there.
const std::string kBoundary = "qbx-del-93ab";

// The text goes out as the body unchecked, so a caller can also send an empty or incomplete
// record.
std::string deleteJson(const std::string& json) {
  return postRequest("/deleteattachment", "application/json", json);
}

// Builds the exact reply text, keys in the order deleted, file, ok: for false and a.txt it gives
// {"deleted":false,"file":"a.txt","ok":true}. The name is pasted in without JSON escaping, so pass
// only names free of quotes, backslashes and control characters.
std::string deletedReply(bool deleted, const std::string& file) {
  return std::string("{\"deleted\":") + (deleted ? "true" : "false") + ",\"file\":\"" + file +
         "\",\"ok\":true}";
}

class DeletionServer : public AttachmentServerTest {
 protected:
  // Looks at the entry itself and does not follow a link in the last place of the path. A dangling
  // link therefore counts as present, where a plain fs::exists on the path would call it absent.
  bool present(const std::string& relative) const {
    return fs::exists(fs::symlink_status(at(relative)));
  }
};

// --- error replies -------------------------------------------------------------------------

struct ErrorCase {
  std::string name;
  // May be null when a case needs nothing beyond keep.txt; the test checks before calling it.
  std::function<void(const TempDir&)> setup;
  std::string json;
  int status;
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure output
// instead of the object's raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

// DeletionServer already brings in the GoogleTest base class, so only the parameter interface is
// added; TestWithParam would bring in a second copy of that base.
class DeletionErrors : public DeletionServer, public ::testing::WithParamInterface<ErrorCase> {};

// Every failure leaves the tree exactly as it was.
TEST_P(DeletionErrors, AnswerTheFirstFailingConditionAndRemoveNothing) {
  const ErrorCase& c = GetParam();
  // Written in every case, so a request that wrongly gets through has something to remove and the
  // loss shows.
  dir_.write("docs/alice/s1/keep.txt", "keep");
  // Has to run before the snapshot, or the files it makes would look like changes caused by the
  // request.
  if (c.setup) c.setup(dir_);
  const std::set<std::string> before = treeOf(dir_.path());
  HttpResponse response = send(deleteJson(c.json));
  EXPECT_EQ(response.status, c.status);
  EXPECT_EQ(response.header("Content-Type"), kText);
  EXPECT_EQ(response.body, c.message);
  // Comparing the whole set catches an entry that was created as well as one that was removed.
  EXPECT_EQ(treeOf(dir_.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Wire, DeletionErrors,
    ::testing::Values(
        ErrorCase{"nothing at all", nullptr, "", 400, "missing field: id"},
        ErrorCase{"only a file name", nullptr, R"({"filename":"keep.txt"})", 400,
                  "missing field: id"},
        ErrorCase{"an id of slashes", nullptr,
                  R"({"id":"//","session":"s1","filename":"keep.txt"})", 400, "missing field: id"},
        ErrorCase{"no session", nullptr, R"({"id":"alice","filename":"keep.txt"})", 400,
                  "missing field: session"},
        ErrorCase{"no file name", nullptr, R"({"id":"alice","session":"s1"})", 400,
                  "missing field: filename"},
        ErrorCase{"a file name of blanks", nullptr,
                  R"({"id":"alice","session":"s1","filename":"  "})", 400,
                  "missing field: filename"},
        ErrorCase{"a file name of one dot", nullptr,
                  R"({"id":"alice","session":"s1","filename":"."})", 400,
                  "missing field: filename"},
        ErrorCase{"a file name of two dots", nullptr,
                  R"({"id":"alice","session":"s1","filename":".."})", 400,
                  "missing field: filename"},
        ErrorCase{"a file name that climbs out", nullptr,
                  R"({"id":"alice","session":"s1","filename":"x/../"})", 400,
                  "missing field: filename"},
        ErrorCase{"a sub-folder that still holds files",
                  [](const TempDir& dir) { dir.write("docs/alice/s1/p1/a.txt", "a"); },
                  R"({"id":"alice","session":"s1","filename":"p1"})", 500,
                  "cannot delete attachment"},
        ErrorCase{"the session is a file",
                  [](const TempDir& dir) { dir.write("docs/alice/s2", "a file"); },
                  R"({"id":"alice","session":"s2","filename":"keep.txt"})", 500,
                  "cannot delete attachment"},
        // The system would read the name only up to the NUL, and remove keep.txt.
        ErrorCase{"a file name with a NUL byte", nullptr,
                  R"({"id":"alice","session":"s1","filename":"keep.txt\u0000.bak"})", 500,
                  "cannot delete attachment"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) {
      // GoogleTest accepts only letters, digits and underscores here, and the names must be
      // unique: "no session" becomes no_session. Two cases that differ only in punctuation would
      // collide. The cast is needed because isalnum is undefined for negative char values.
      std::string name;
      for (char ch : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST_F(DeletionServer, AFolderThatMayNotBeWrittenRefusesTheRemoval) {
  dir_.write("docs/alice/s1/a.txt", "a");
  // Read and search but no write: removing a file needs write permission on its folder, whatever
  // the mode of the file itself.
  fs::permissions(at("docs/alice/s1"), fs::perms(0555));
  // Permission bits do not hold back a superuser, so the refusal can only be seen when an ordinary
  // user makes the attempt.
  startAsPlainUser();
  HttpResponse response = send(deleteJson(R"({"id":"alice","session":"s1","filename":"a.txt"})"));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "cannot delete attachment");
  EXPECT_TRUE(present("docs/alice/s1/a.txt"));
}

// --- removals ------------------------------------------------------------------------------

TEST_F(DeletionServer, DeletingTwiceGivesTrueThenFalse) {
  dir_.write("docs/alice/s1/a.txt", "a");
  dir_.write("docs/alice/s1/b.txt", "b");
  // The same bytes are sent twice, so only the state of the disk can make the two replies differ.
  const std::string request = deleteJson(R"({"id":"alice","session":"s1","filename":"a.txt"})");
  expectJson(send(request), deletedReply(true, "a.txt"));
  EXPECT_FALSE(present("docs/alice/s1/a.txt"));
  expectJson(send(request), deletedReply(false, "a.txt"));
  // The neighbour and the (now emptier) folders stay.
  EXPECT_TRUE(present("docs/alice/s1/b.txt"));
}

// Whatever level is missing, there is nothing to remove, which is no error: first without any
// docs folder, then beside a file that must stay.
TEST_F(DeletionServer, NothingToRemoveIsNoError) {
  // Must come before the first write, while the docs folder does not exist yet.
  expectJson(send(deleteJson(R"({"id":"alice","session":"s1","filename":"a.txt"})")),
             deletedReply(false, "a.txt"));
  dir_.write("docs/alice/s1/a.txt", "a");
  // Pairs of request and echoed file name. Each row gets one level wrong, in turn the file, the
  // session and the id. Two of them still name a.txt, so a server that ignored the wrong level
  // would remove the real file.
  std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"id":"alice","session":"s1","filename":"none.txt"})", "none.txt"},
      {R"({"id":"alice","session":"s9","filename":"a.txt"})", "a.txt"},
      {R"({"id":"bob","session":"s1","filename":"a.txt"})", "a.txt"},
  };
  // The Windows program ignores the property, so there this one would name a.txt itself.
  if (!targetIsWindows()) {
    cases.emplace_back(R"({"id":"alice","session":"s1","prop":"nope","filename":"a.txt"})",
                       "a.txt");
  }
  for (const auto& [json, file] : cases) {
    // Adds the request to any failure reported in this round of the loop.
    SCOPED_TRACE(json);
    expectJson(send(deleteJson(json)), deletedReply(false, file));
  }
  EXPECT_TRUE(present("docs/alice/s1/a.txt"));
}

TEST_F(DeletionServer, ThePropertySelectsTheFolder) {
  // The same name at two levels shows which folder a request reached: the first must take only the
  // copy in p1, the second only the one in s1.
  dir_.write("docs/alice/s1/f.txt", "session level");
  dir_.write("docs/alice/s1/p1/f.txt", "property level");
  expectJson(send(deleteJson(R"({"id":"alice","session":"s1","prop":"p1","filename":"f.txt"})")),
             deletedReply(true, "f.txt"));
  EXPECT_FALSE(present("docs/alice/s1/p1/f.txt"));
  EXPECT_TRUE(present("docs/alice/s1/f.txt"));
  // A property of nothing but dots is no property.
  expectJson(send(deleteJson(R"({"id":"alice","session":"s1","prop":"...","filename":"f.txt"})")),
             deletedReply(true, "f.txt"));
  EXPECT_FALSE(present("docs/alice/s1/f.txt"));
  // The first deletion left p1 empty, yet it stays: removing a file does not clear away its
  // folder.
  EXPECT_TRUE(fs::is_directory(at("docs/alice/s1/p1")));
}

// The counterpart of the error case with a sub-folder that still holds files: an empty folder goes
// like a file, a filled one is refused with 500.
TEST_F(DeletionServer, AnEmptySubFolderNamedAsTheFileIsRemoved) {
  fs::create_directories(at("docs/alice/s1/p1"));
  expectJson(send(deleteJson(R"({"id":"alice","session":"s1","filename":"p1"})")),
             deletedReply(true, "p1"));
  EXPECT_FALSE(present("docs/alice/s1/p1"));
  EXPECT_TRUE(fs::is_directory(at("docs/alice/s1")));
}

TEST_F(DeletionServer, ALinkIsRemovedAndItsTargetKept) {
  dir_.write("outside.txt", "target file");
  dir_.write("outsideDir/inner.txt", "inner");
  fs::create_directories(at("docs/alice/s1"));
  // A relative link target is resolved from the link's own folder, so three steps up from
  // docs/alice/s1 lead to the root of the temporary folder.
  fs::create_symlink("../../../outside.txt", at("docs/alice/s1/toFile"));
  fs::create_directory_symlink("../../../outsideDir", at("docs/alice/s1/toDir"));
  // A server that followed the link to see whether the file exists would find nothing here and
  // answer false.
  fs::create_symlink("nowhere", at("docs/alice/s1/dangling"));
  for (const char* name : {"toFile", "toDir", "dangling"}) {
    expectJson(send(deleteJson(std::string(R"({"id":"alice","session":"s1","filename":")") + name +
                               "\"}")),
               deletedReply(true, name));
    EXPECT_FALSE(present("docs/alice/s1/"s + name)) << name;
  }
  EXPECT_EQ(dir_.read("outside.txt"), "target file");
  EXPECT_EQ(dir_.read("outsideDir/inner.txt"), "inner");
}

TEST_F(DeletionServer, TraversalInAnyFieldStaysInsideDocs) {
  // A decoy beside docs, under the temporary folder, which has to survive all three requests.
  dir_.write("etc/passwd", "outside the store");
  dir_.write("docs/etc/x/passwd", "inside");
  dir_.write("docs/etc/x/p/passwd", "inside, property level");
  struct Case {
    std::string request;
    std::string removed;
  };
  // In the first case the id ../../etc comes down to etc and the padded file name to passwd,
  // giving docs/etc/x/passwd. In the second the JSON session decodes to ..\x and comes down to x,
  // and the property ../p to p, giving docs/etc/x/p/passwd.
  const std::vector<Case> cases = {
      {deleteJson(R"({"id":"../../etc","session":"x","filename":" ../../etc/passwd "})"),
       "docs/etc/x/passwd"},
      {deleteJson(R"({"id":"/etc","session":"..\\x","prop":"../p","filename":"/etc/passwd"})"),
       "docs/etc/x/p/passwd"},
  };
  for (const Case& c : cases) {
    expectJson(send(c.request), deletedReply(true, "passwd"));
    EXPECT_FALSE(present(c.removed)) << c.removed;
  }
  EXPECT_EQ(dir_.read("etc/passwd"), "outside the store");
  // A backslash is no separator here: the name keeps it, as an underscore.
  dir_.write("docs/etc/x/.._passwd", "x");
  // The fields travel in the query with an empty body. The id decodes to etc plus a zero byte and
  // must still reach docs/etc; %5C decodes to the backslash that turns into the underscore.
  expectJson(
      send(postRequest("/deleteattachment?id=etc%00&session=x&filename=..%5Cpasswd", "", "")),
      deletedReply(true, ".._passwd"));
  EXPECT_EQ(dir_.read("etc/passwd"), "outside the store");
}

TEST_F(DeletionServer, EveryRequestFormDeletes) {
  struct Case {
    std::string request;
    std::string file;
  };
  // Each form names a file of its own. Field names match whatever their case, as in Id, SESSION
  // and FileName, and the plus sign in the form body decodes to a space, so the file on disk is
  // "form name.txt".
  const std::vector<Case> cases = {
      {deleteJson(R"({"id":"alice","session":"s1","filename":"json.txt"})"), "json.txt"},
      {deleteJson(R"({"Id":"alice","SESSION":"s1","FileName":"json-case.txt"})"), "json-case.txt"},
      {postRequest("/deleteattachment", "application/x-www-form-urlencoded",
                   "id=alice&session=s1&filename=form+name.txt"),
       "form name.txt"},
      {postRequest(
           "/deleteattachment", "multipart/form-data; boundary=" + kBoundary,
           "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\nalice\r\n--" +
               kBoundary + "\r\nContent-Disposition: form-data; name=\"session\"\r\n\r\ns1\r\n--" +
               kBoundary +
               "\r\nContent-Disposition: form-data; name=\"filename\"\r\n\r\nmulti.txt\r\n"
               "--" +
               kBoundary + "--\r\n"),
       "multi.txt"},
      {postRequest("/deleteattachment", "text/xml",
                   "<ref><ID>alice</ID><Session>s1</Session><Filename>xml.txt</Filename></ref>"),
       "xml.txt"},
      {postRequest("/deleteattachment?id=alice&session=s1&filename=query.txt", "", ""),
       "query.txt"},
      // The body's session wins over the query's; its empty file name gives way to the query.
      {postRequest("/deleteattachment?session=s2&filename=mixed.txt", "application/json",
                   R"({"id":"alice","session":"s1","filename":" "})"),
       "mixed.txt"},
  };
  // All files exist before the first request, so one that removed more than its own file would
  // make a later request answer false.
  for (const Case& c : cases)
    dir_.write("docs/alice/s1/" + c.file, "x");
  for (const Case& c : cases) {
    expectJson(send(c.request), deletedReply(true, c.file));
    EXPECT_FALSE(present("docs/alice/s1/" + c.file)) << c.file;
  }
}

// A declared entity is never expanded: its reference ends decoding, and the members before it
// count. Here the file name is the missing one, so nothing is removed.
TEST_F(DeletionServer, AnXmlEntityReferenceEndsTheRecordWhereItStands) {
  dir_.write("docs/alice/s1/keep.txt", "keep");
  // Id and session stand before the reference, so they are decoded and the reply names filename as
  // missing. The entity's system identifier is the name of the existing file, so taking it for the
  // value would delete keep.txt.
  HttpResponse r =
      send(postRequest("/deleteattachment", "text/xml",
                       "<!DOCTYPE r [<!ENTITY x SYSTEM \"keep.txt\">]>"
                       "<r><ID>alice</ID><Session>s1</Session><Filename>&x;</Filename></r>"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "missing field: filename");
  EXPECT_TRUE(present("docs/alice/s1/keep.txt"));
}

TEST_F(DeletionServer, RacingDeletionsOfOneFileRemoveItOnce) {
  constexpr int kThreads = 8;
  const std::string request = deleteJson(R"({"id":"alice","session":"s1","filename":"r.txt"})");
  send(postRequest("/health", "", ""));  // the server is up before the race starts
  for (int round = 0; round < 10; ++round) {
    // Put back for each round, after the previous round's threads have been joined, so no late
    // request can take the new file.
    dir_.write("docs/alice/s1/r.txt", "r");
    // Atomic because the threads count at the same time, and declared inside the loop so that each
    // round starts from zero.
    std::atomic<int> trues = 0;
    std::atomic<int> falses = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        HttpResponse response = exchange(server_->port(), request);
        // A reply that matches neither text, such as an error, is counted nowhere, so the totals
        // below fall short and the test fails.
        if (response.body == deletedReply(true, "r.txt")) ++trues;
        if (response.body == deletedReply(false, "r.txt")) ++falses;
      });
    }
    // The threads hold references to this round's counters, so they must end before the counters
    // are read and go out of scope.
    for (std::thread& thread : threads)
      thread.join();
    // With eight requests for one file, exactly one may claim the removal and the other seven must
    // answer false; a second true would mean that two requests took credit for the same file.
    EXPECT_EQ(trues.load(), 1) << "round " << round;
    EXPECT_EQ(falses.load(), kThreads - 1) << "round " << round;
  }
}

}  // namespace
}  // namespace quillbox::testing
