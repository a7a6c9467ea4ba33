// Hostile input for the download: traversal in every field, NUL bytes, names that are folders,
// links in and out of the store, staged names, FIFOs and huge Range headers. Nothing outside
// docs is ever served, every refusal is a clear error, and no descriptor stays open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/attachment_requests.hpp"
#include "support/process_stats.hpp"
#include "support/raw_http.hpp"
#include "support/server_process.hpp"
#include "support/target_mode.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace std::chrono_literals;

// The traversal test searches replies for the first word of this text, so the two must change
// together.
const std::string kSecret = "TOPSECRET-outside-the-store";
const std::string kStoredA = "stored a";
const std::string kStoredB = "stored b in p1";

// Encodes every byte outside the unreserved set, so a value reaches the server exactly as written.
// NUL becomes "%00", "/" becomes "%2F", and the "%" of a value that is already encoded becomes
// "%25", so one round of decoding gives back the literal text "%2e%2e".
std::string percentEncoded(const std::string& value) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string get(const std::string& target, const std::string& headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: test\r\n" + headers + "\r\n";
}

// Only the file name is encoded; the session goes in as it is and must be plain URL text.
std::string download(const std::string& session, const std::string& name,
                     const std::string& headers = "") {
  return get(
      "/downloadattachment?id=alice&session=" + session + "&filename=" + percentEncoded(name),
      headers);
}

// The store with files, folders and links of every kind, and secrets beside it.
void writeTree(const TempDir& dir) {
  // A relative link is resolved from the folder that holds it. From docs/alice/s1,
  // "../../../secret.txt" climbs past alice and docs to the secret beside the store, while
  // "../../bob/s1/x.txt" stops at docs and stays inside.
  const fs::path root = dir.path();
  dir.write("secret.txt", kSecret);
  dir.write("outside/inside.txt", kSecret + " through a folder link");
  dir.write("docs/alice/s1/a.txt", kStoredA);
  dir.write("docs/alice/s1/p1/b.txt", kStoredB);
  dir.write("docs/alice/s1/ staged.txt", "a staged upload");
  dir.write("docs/bob/s1/x.txt", "bob's x");
  const fs::path s1 = root / "docs/alice/s1";
  fs::create_symlink("a.txt", s1 / "to-a");
  fs::create_symlink("../../bob/s1/x.txt", s1 / "to-bob");
  fs::create_symlink("../../../secret.txt", s1 / "up-link");
  fs::create_symlink(root / "secret.txt", s1 / "absolute-link");
  fs::create_symlink("/etc/passwd", s1 / "system-link");
  fs::create_symlink("p1", s1 / "folder-link");
  fs::create_symlink("nowhere", s1 / "dangling");
  // Points at itself, so resolving it never reaches a file and ends in an error.
  fs::create_symlink("loop", s1 / "loop");
  // A chain of three links: to-to-up, to-up, up-link, and then the secret. Checking just the first
  // target would find a harmless name in the same folder. A link may be created before its target,
  // so the order of these lines is free.
  fs::create_symlink("to-up", s1 / "to-to-up");
  fs::create_symlink("up-link", s1 / "to-up");
  // A session folder that leads out of the store, and one that leads to another inside it.
  fs::create_directory_symlink("../../outside", root / "docs/alice/out");
  fs::create_directory_symlink("../bob/s1", root / "docs/alice/bobs");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a careless open would hang.
  if (::mkfifo((s1 / "fifo").c_str(), 0644) != 0) ADD_FAILURE() << "mkfifo failed";
}

// One server and one tree serve a whole suite, so the tests must leave the tree as it is.
// googletest runs the set-up again for each suite derived from this class, which replaces the
// static pointers that the previous tear-down deleted.
class DownloadHostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    writeTree(*dir_);
    server_ = new ServerProcess(dir_->path());
    // Warms the server up, so that descriptors it opens on first use are part of the baseline and
    // do not look like leaks later.
    for (int i = 0; i < 32; ++i)
      exchange(server_->port(), get("/health"));
    baseline_ = settledCount([] { return openDescriptors(server_->pid()); });
  }
  static void TearDownTestSuite() {
    // The server goes before the folder it works in.
    delete server_;
    delete dir_;
  }
  void TearDown() override {
    // Runs after every test, so a crash or hang is reported with the test that caused it.
    EXPECT_EQ(send(get("/health")).body, "ok") << "the server stopped answering";
    // Under wine every thread holds pipes of its own: the count would say nothing there.
    if (targetIsWindows()) return;
    // The server may close its end of a connection a little after the client is done, so the count
    // gets up to ten seconds to come down.
    std::size_t now = countFallsTo(
        baseline_, [] { return openDescriptors(server_->pid()); }, 10s);
    EXPECT_LE(now, baseline_) << now << " descriptors held, " << baseline_ << " before the test";
  }

  static HttpResponse send(const std::string& request) {
    return exchange(server_->port(), request);
  }

  // Static because the suite's set-up and tear-down are static functions; the latter owns the
  // deletion.
  static TempDir* dir_;
  static ServerProcess* server_;
  static std::size_t baseline_;
};

TempDir* DownloadHostile::dir_ = nullptr;
ServerProcess* DownloadHostile::server_ = nullptr;
std::size_t DownloadHostile::baseline_ = 0;

// --- links, folders, staged names and special files ----------------------------------------

struct EntryCase {
  // Used unchanged as the test's name, so only letters, digits and underscores will do.
  const char* name;
  std::string session;
  // A std::string, so it can hold a NUL byte; such literals need the s suffix to keep what follows
  // the NUL.
  std::string filename;
  int status;
  std::string body;
};

void PrintTo(const EntryCase& c, std::ostream* os) {
  *os << c.name;
}

class DownloadEntries : public DownloadHostile, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(DownloadEntries, ServeOnlyRegularFilesInsideTheStore) {
  const EntryCase& c = GetParam();
  HttpResponse r = send(download(c.session, c.filename));
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.body, c.body);
}

// What counts is where a path ends after its links are followed, not that a link is involved:
// to-bob leads into another user's folder and is served because that lies inside docs. Whatever
// ends outside gets the same 404 as a name that does not exist, so the reply does not reveal the
// target. In "a.txt\0.html" a lookup that stopped at the NUL would find a.txt and return 200.
INSTANTIATE_TEST_SUITE_P(
    Entries, DownloadEntries,
    ::testing::Values(
        EntryCase{"plain_file", "s1", "a.txt", 200, kStoredA},
        EntryCase{"link_beside_its_file", "s1", "to-a", 200, kStoredA},
        EntryCase{"link_to_another_users_file", "s1", "to-bob", 200, "bob's x"},
        EntryCase{"session_link_inside_the_store", "bobs", "x.txt", 200, "bob's x"},
        EntryCase{"link_up_and_out", "s1", "up-link", 404, "file not found"},
        EntryCase{"absolute_link_out", "s1", "absolute-link", 404, "file not found"},
        EntryCase{"link_to_a_system_file", "s1", "system-link", 404, "file not found"},
        EntryCase{"chain_of_links_out", "s1", "to-to-up", 404, "file not found"},
        EntryCase{"session_link_out", "out", "inside.txt", 404, "file not found"},
        EntryCase{"link_to_a_folder", "s1", "folder-link", 404, "file not found"},
        EntryCase{"dangling_link", "s1", "dangling", 404, "file not found"},
        EntryCase{"link_loop", "s1", "loop", 404, "file not found"},
        EntryCase{"folder", "s1", "p1", 404, "file not found"},
        EntryCase{"fifo", "s1", "fifo", 404, "file not found"},
        EntryCase{"staged_name", "s1", " staged.txt", 404, "file not found"},
        EntryCase{"nul_after_a_stored_name", "s1", "a.txt\0.html"s, 404, "file not found"},
        EntryCase{"nul_alone", "s1", "\0"s, 404, "file not found"}),
    [](const auto& info) { return std::string(info.param.name); });

// Separates two refusals: an unreadable file inside the store is a server error, while one outside
// must look like no file at all.
TEST_F(DownloadHostile, AFileThatCannotBeReadIsAFailureOfItsOwn) {
  // Permission bits do not stop root: a server of its own runs as a plain user.
  TempDir locked;
  locked.write("docs/alice/s2/locked.txt", "locked");
  fs::permissions(locked.path() / "docs/alice/s2/locked.txt", fs::perms::none);
  // A link out of the store to such a file tells nothing about it.
  locked.write("locked-outside.txt", "locked");
  fs::permissions(locked.path() / "locked-outside.txt", fs::perms::none);
  fs::create_symlink("../../../locked-outside.txt", locked.path() / "docs/alice/s2/out-locked");
  ServerOptions options;
  options.asPlainUser = true;
  // Declared after the folder, so it is destroyed first and the server is gone before its files
  // are.
  ServerProcess plain(locked.path(), std::move(options));
  HttpResponse r = exchange(plain.port(), download("s2", "locked.txt"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "cannot read attachment");
  // A 500 here would reveal that the link's target exists and is locked, so where the link leads
  // has to decide the answer, not whether the target can be read.
  r = exchange(plain.port(), download("s2", "out-locked"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "file not found");
}

// --- traversal in every field --------------------------------------------------------------

const std::vector<std::string> kHostileValues = {
    "..",
    "../secret.txt",
    "../../../secret.txt",
    "../../../../../../../../etc/passwd",
    "/etc/passwd",
    "..\\..\\..\\secret.txt",
    "%2e%2e%2f%2e%2e%2fsecret.txt",
    "....//....//secret.txt",
    "a.txt/../../../../secret.txt",
    "s1/../../../secret.txt",
    "secret.txt\0"s,
    "\0../secret.txt"s,
    "C:\\Windows\\win.ini",
    "\\\\host\\share\\secret.txt",
    "a.txt:stream",
    "CON",
    " ",
    "\xC0\xAE\xC0\xAE/secret.txt",
    std::string(300, 'a'),
    std::string(3000, '/'),
};

// Where a hostile value goes: one field of a link, or one member of a JSON body.
enum class Carrier { id, session, prop, filename, jsonId, jsonSession, jsonProp, jsonFilename };

// Builds a request in which one field is hostile and the others are valid. The defaults lead to
// the stored a.txt, so nothing but the chosen value can change the outcome.
std::string hostileRequest(Carrier carrier, const std::string& value) {
  std::string id = "alice", session = "s1", prop, filename = "a.txt";
  // Relies on the order of the enumerators: the JSON carriers must stay together at the end,
  // starting with jsonId.
  bool json = carrier >= Carrier::jsonId;
  switch (carrier) {
    case Carrier::id:
    case Carrier::jsonId: id = value; break;
    case Carrier::session:
    case Carrier::jsonSession: session = value; break;
    case Carrier::prop:
    case Carrier::jsonProp: prop = value; break;
    case Carrier::filename:
    case Carrier::jsonFilename: filename = value; break;
  }
  // Encoding can triple a value: 3000 slashes become 9000 bytes of "%2F" in the request line.
  if (!json) {
    return get("/downloadattachment?id=" + percentEncoded(id) +
               "&session=" + percentEncoded(session) + "&prop=" + percentEncoded(prop) +
               "&filename=" + percentEncoded(filename));
  }
  // Serialising adds the quotes and the escapes, so backslashes and NUL bytes arrive as part of
  // the value and do not break the JSON.
  auto quoted = [](const std::string& text) {
    return boost::json::serialize(boost::json::string(text));
  };
  return jsonPostRequest("/downloadattachment", "{\"id\":" + quoted(id) + ",\"session\":" +
                                                    quoted(session) + ",\"prop\":" + quoted(prop) +
                                                    ",\"filename\":" + quoted(filename) + "}");
}

TEST_F(DownloadHostile, TraversalInAnyFieldServesNothingFromOutsideTheStore) {
  // A hostile value may still be reduced to something that names a stored file, so 200 is allowed,
  // but only with one of these bodies.
  const std::set<std::string> storedBodies = {kStoredA, kStoredB, "bob's x"};
  // Eight carriers times twenty values make 160 requests.
  for (Carrier carrier :
       {Carrier::id, Carrier::session, Carrier::prop, Carrier::filename, Carrier::jsonId,
        Carrier::jsonSession, Carrier::jsonProp, Carrier::jsonFilename}) {
    for (const std::string& value : kHostileValues) {
      HttpResponse r = send(hostileRequest(carrier, value));
      // Gives the value's length and not its text, since values may hold NUL bytes or run to
      // thousands of characters.
      const std::string where = "carrier " + std::to_string(static_cast<int>(carrier)) +
                                ", value of " + std::to_string(value.size()) + " bytes";
      EXPECT_EQ(r.body.find("TOPSECRET"), std::string::npos) << where;
      // The text to expect from /etc/passwd, should it ever be served.
      EXPECT_EQ(r.body.find("root:"), std::string::npos) << where;
      switch (r.status) {
        case 200: EXPECT_TRUE(storedBodies.count(r.body)) << where << ": " << r.body; break;
        case 400:
          EXPECT_TRUE(r.body.starts_with("missing field: ")) << where << ": " << r.body;
          break;
        case 404: EXPECT_EQ(r.body, "file not found") << where; break;
        // A long value in the query string does not fit the head.
        case 431: EXPECT_LT(carrier, Carrier::jsonId) << where; break;
        // A 500 lands here too: input of this kind must be refused on purpose, not fail inside the
        // server.
        default: ADD_FAILURE() << where << ": status " << r.status << " " << r.body;
      }
    }
  }
}

// --- huge and odd Range headers ------------------------------------------------------------

struct RangeCase {
  const char* name;
  // The header's value alone; the test adds the name and the line end.
  std::string range;
  int status;
  std::string body;
};

void PrintTo(const RangeCase& c, std::ostream* os) {
  *os << c.name;
}

class DownloadHostileRanges : public DownloadHostile,
                              public ::testing::WithParamInterface<RangeCase> {};

TEST_P(DownloadHostileRanges, AreAnsweredByTheRules) {
  const RangeCase& c = GetParam();
  HttpResponse r = send(download("s1", "a.txt", "Range: " + c.range + "\r\n"));
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.body, c.body);
  if (c.status == 416) {
    EXPECT_EQ(r.header("Content-Range"), "bytes */8");
  }
}

// Starts with 9 bytes and adds 4 at a time, so it stops at 3501: long, but still short enough for
// the head to be accepted.
std::string manyRanges() {
  std::string ranges = "bytes=0-0";
  while (ranges.size() < 3500)
    ranges += ",0-0";
  return ranges;
}

// A number of 3000 digits overflows any integer type, so it must count as very large and not wrap
// around. As a start it lies past the end and gives 416, as an end it is cut back to the last
// byte, and as a suffix it covers the whole file, still with 206. In "zeros" the length is
// harmless: the value is 0, so 0-1 selects "st". The last two are malformed and are ignored.
INSTANTIATE_TEST_SUITE_P(
    Huge, DownloadHostileRanges,
    ::testing::Values(
        RangeCase{"huge_first", "bytes=" + std::string(3000, '9') + "-", 416,
                  "range not satisfiable"},
        RangeCase{"huge_last", "bytes=2-" + std::string(3000, '9'), 206, kStoredA.substr(2)},
        RangeCase{"huge_suffix", "bytes=-" + std::string(3000, '9'), 206, kStoredA},
        RangeCase{"many_ranges", manyRanges(), 200, kStoredA},
        RangeCase{"zeros", "bytes=" + std::string(3000, '0') + "-1", 206, kStoredA.substr(0, 2)},
        RangeCase{"negative", "bytes=-1-2", 200, kStoredA},
        RangeCase{"unit_only", "bytes", 200, kStoredA}),
    [](const auto& info) { return std::string(info.param.name); });

// The 3000 digits above still fit the head and these 5000 do not. The file exists, so a 200 or 416
// would mean that the route had been reached.
TEST_F(DownloadHostile, ARangeHeaderBeyondTheHeadLimitIsRefusedBeforeTheRoute) {
  HttpResponse r =
      send(download("s1", "a.txt", "Range: bytes=" + std::string(5000, '1') + "-\r\n"));
  EXPECT_EQ(r.status, 431);
  EXPECT_EQ(r.body.find(kStoredA), std::string::npos);
}

// --- the store itself behind a link --------------------------------------------------------

TEST(DownloadStoreLink, AStoreThatIsALinkServesWhatLiesInsideItsTarget) {
  TempDir place;
  place.write("elsewhere/docs/alice/s1/a.txt", kStoredA);
  place.write("elsewhere/secret.txt", kSecret);
  fs::create_directories(place.path() / "work");
  // The server is started in work, where docs is only a link. If resolved file paths were compared
  // with the unresolved work/docs, every file would seem to lie outside.
  fs::create_directory_symlink(place.path() / "elsewhere/docs", place.path() / "work/docs");
  // From elsewhere/docs/alice/s1 this climbs to elsewhere/secret.txt, beside the real store, so
  // following the store's own link must not widen what is served.
  fs::create_symlink("../../../secret.txt", place.path() / "elsewhere/docs/alice/s1/up");
  ServerProcess server(place.path() / "work");
  HttpResponse inside = exchange(server.port(), download("s1", "a.txt"));
  EXPECT_EQ(inside.status, 200);
  EXPECT_EQ(inside.body, kStoredA);
  HttpResponse out = exchange(server.port(), download("s1", "up"));
  EXPECT_EQ(out.status, 404);
  EXPECT_EQ(out.body, "file not found");
}

}  // namespace
}  // namespace quillbox::testing
