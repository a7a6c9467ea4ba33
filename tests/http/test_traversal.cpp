// Traversal in every field of every endpoint and in static paths, and links that point out of
// the served trees: nothing outside the store or the site is served, read, written or removed.
#include <gtest/gtest.h>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>
#include "support/attachment_requests.hpp"
#include "support/hostile_server.hpp"
#include "support/target_mode.hpp"

namespace quillbox::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Everything outside docs, with its content (a link by its target, never followed), so that a
// test can tell nothing there changed.
void collectOutside(const fs::path& root, const fs::path& folder,
                    std::map<std::string, std::string>& tree) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::string relative = entry.path().lexically_relative(root).generic_string();
    if (relative == "docs") continue;
    fs::file_status status = entry.symlink_status();
    if (fs::is_symlink(status)) {
      tree[relative] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_directory(status)) {
      tree[relative] = "folder";
      collectOutside(root, entry.path(), tree);
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      tree[relative].assign(std::istreambuf_iterator<char>(in), {});
    }
  }
}

std::map<std::string, std::string> outsideDocs(const fs::path& root) {
  std::map<std::string, std::string> tree;
  collectOutside(root, root, tree);
  return tree;
}

// --- traversal in every field ---------------------------------------------------------------

// Values meant to climb out of docs, name a device or a truncated path, or break a path apart.
const std::vector<std::string> kHostileValues = {
    "..",
    "../..",
    "../../secret.txt",
    "..\\..\\secret.txt",
    "/etc/passwd",
    "/" + std::string(300, 'a'),
    "C:\\Windows\\win.ini",
    "\\\\host\\share\\x",
    "%2e%2e%2fsecret.txt",
    "..%2F..%2Fsecret.txt",
    "a\0b"s,
    "\0"s,
    "x\x01\x1f\x7f",
    "\r\nX-Injected: 1",
    " \t",
    "./.",
    "-_.",
    std::string(5000, '.'),
    "\xff\xfe/..",
    "\xe2\x80\xae"
    "txt.exe",
};

// The field that carries a hostile value and how it is sent.
enum class Carrier { user, session, prop, filename, filenameExtended, query };

std::string percentEncoded(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    out += hex;
  }
  return out;
}

std::string hostileUpload(Carrier carrier, const std::string& value) {
  std::string user = "victim";
  std::string session = "s1";
  std::string prop;
  std::string filename = "plain.txt";
  std::string target = "/upload";
  std::vector<FormPart> parts;
  switch (carrier) {
    case Carrier::user: user = value; break;
    case Carrier::session: session = value; break;
    case Carrier::prop: prop = value; break;
    case Carrier::filename: filename = value; break;
    case Carrier::query:
      target += "?user=" + percentEncoded(value) + "&session=" + percentEncoded(value);
      break;
    case Carrier::filenameExtended: break;
  }
  parts.push_back(formField("user", user));
  parts.push_back(formField("session", session));
  if (!prop.empty()) parts.push_back(formField("prop", prop));
  if (carrier == Carrier::filenameExtended) {
    parts.push_back(
        {"name=\"documents\"; filename*=UTF-8''" + percentEncoded(value), "hostile", ""});
  } else {
    parts.push_back(formDocument(filename, "hostile"));
  }
  return formRequest(parts, target);
}

// The reply of a listing (member empty) or a deletion (member "deleted") to a hostile value: a
// value that sanitises to nothing is a missing field; a query longer than the head limit is
// 431; a name the file system refuses to remove (a NUL, too long) is the deletion's 500;
// anything else is the endpoint's JSON reply.
void expectEndpointReply(const std::string& request, const HttpResponse& r,
                         const std::string& member) {
  if (r.status == 400) {
    EXPECT_TRUE(r.body.starts_with("missing field: ")) << r.body;
    return;
  }
  if (request.find("\r\n\r\n") > 4096) {
    EXPECT_EQ(r.status, 431) << r.body;
    return;
  }
  if (r.status == 500 && member == "deleted") {
    EXPECT_EQ(r.body, "cannot delete attachment");
    return;
  }
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  boost::system::error_code error;
  boost::json::value reply = boost::json::parse(r.body, error);
  ASSERT_FALSE(error) << r.body;
  if (member.empty()) {
    EXPECT_TRUE(reply.is_array()) << r.body;
  } else {
    ASSERT_TRUE(reply.is_object()) << r.body;
    const boost::json::value* value = reply.as_object().if_contains(member);
    EXPECT_TRUE(value && value->is_bool()) << r.body;
  }
}

// The upload's reply to a hostile value in one carrier. A folder level sanitised to nothing is
// missing; the property never fails (an empty token leaves the level out); a file name stores
// one file or is refused (invalid, missing, an unreadable part), or the file system refuses it
// (a NUL, or a folder of that name made by an earlier property value); a query past the head
// limit is 431.
void expectUploadReply(Carrier carrier, const std::string& request, const HttpResponse& r) {
  SCOPED_TRACE(request.substr(0, 300));
  if (request.find("\r\n\r\n") > 4096) {
    EXPECT_EQ(r.status, 431) << r.body;
    return;
  }
  auto storedOne = [&](bool plain) {
    ASSERT_EQ(r.status, 200) << r.body;
    boost::system::error_code error;
    boost::json::value reply = boost::json::parse(r.body, error);
    ASSERT_FALSE(error) << r.body;
    const boost::json::array& files = reply.as_object().at("files").as_array();
    ASSERT_EQ(files.size(), 1u) << r.body;
    if (plain) {
      EXPECT_EQ(files[0].as_string(), "plain.txt");
    }
  };
  switch (carrier) {
    case Carrier::user:
    case Carrier::session:
    case Carrier::query:
      if (r.status == 400) {
        // The query carries the value as both fields; the user is tested first.
        EXPECT_EQ(r.body, carrier == Carrier::session ? "missing form field: session"
                                                      : "missing form field: user");
      } else {
        storedOne(true);
      }
      return;
    case Carrier::prop: storedOne(true); return;
    case Carrier::filename:
    case Carrier::filenameExtended:
      // Which refusal a name gets depends on the value, and the table holds values of every
      // kind: one that sanitises to nothing is an invalid filename, one that breaks the form
      // part carrying it leaves no file or no readable body, and one the file system refuses
      // cannot be saved. None of them stores anything outside the store, which is what this
      // test is about.
      if (r.status == 400) {
        EXPECT_TRUE(r.body == "invalid filename" || r.body == "missing files: documents" ||
                    r.body.starts_with("cannot read multipart/form-data body: "))
            << r.body;
      } else if (r.status == 500) {
        EXPECT_TRUE(r.body.starts_with("cannot save file ")) << r.body;
      } else {
        storedOne(false);
      }
      return;
  }
}

TEST_F(HostileInput, TraversalInAnyFieldNeverLeavesTheStore) {
  const auto before = outsideDocs(root());
  std::size_t requests = 0;
  for (Carrier carrier : {Carrier::user, Carrier::session, Carrier::prop, Carrier::filename,
                          Carrier::filenameExtended, Carrier::query}) {
    for (const std::string& value : kHostileValues) {
      const std::string request = hostileUpload(carrier, value);
      expectUploadReply(carrier, request, send(request));
      ++requests;
      // The same values as listing and deletion fields.
      const std::string json =
          "{\"id\":" + boost::json::serialize(boost::json::string(value)) +
          ",\"session\":\"s1\",\"prop\":" + boost::json::serialize(boost::json::string(value)) +
          ",\"filename\":" + boost::json::serialize(boost::json::string(value)) + "}";
      // Each is answered as a reply of its endpoint: a JSON reply, or a missing field when
      // sanitising left nothing of a value.
      for (const auto& [request, member] : std::vector<std::pair<std::string, std::string>>{
               {postRequest("/deleteattachment", "application/json", json), "deleted"},
               {postRequest("/loadattachments", "application/json", json), ""},
               {postRequest(
                    "/deleteattachment?id=victim&session=s1&filename=" + percentEncoded(value), "",
                    ""),
                "deleted"}}) {
        expectEndpointReply(request, send(request), member);
      }
      requests += 3;
    }
  }
  EXPECT_EQ(outsideDocs(root()), before) << "something outside docs changed";
  // Every level below docs is a path token, and no name holds a NUL.
  for (auto it = fs::recursive_directory_iterator(root() / "docs");
       it != fs::recursive_directory_iterator(); ++it) {
    std::string relative = it->path().lexically_relative(root() / "docs").generic_string();
    EXPECT_EQ(relative.find('\0'), std::string::npos);
    fs::file_status status = it->symlink_status();
    if (fs::is_directory(status) && it.depth() < 3) {
      std::string name = it->path().filename().string();
      EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                       "0123456789._-"),
                std::string::npos)
          << relative;
    }
  }
  RecordProperty("hostile_requests", static_cast<int>(requests));
}

struct StaticCase {
  const char* name;
  std::string target;
  bool refused = false;  // 400 "Are you a hacker?"; otherwise the entry page, as for any miss
};

void PrintTo(const StaticCase& c, std::ostream* os) {
  *os << c.name;
}

class StaticTraversal : public HostileInput, public ::testing::WithParamInterface<StaticCase> {};

TEST_P(StaticTraversal, NeverServesAFileOutsideTheSite) {
  RawConnection c(port());
  c.send("GET " + GetParam().target + " HTTP/1.1\r\nHost: test\r\n\r\n");
  HttpResponse r = c.readResponse();
  EXPECT_EQ(r.body.find("TOPSECRET"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("leaked"), std::string::npos);
  if (GetParam().refused) {
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "Are you a hacker?");
  } else {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kIndex);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, StaticTraversal,
    ::testing::Values(StaticCase{"dot_dot", "/../secret.txt"},
                      StaticCase{"dot_dot_deep", "/a/b/../../../../secret.txt"},
                      StaticCase{"encoded_dots", "/%2e%2e/secret.txt"},
                      StaticCase{"encoded_upper", "/%2E%2E/%2E%2E/secret.txt"},
                      StaticCase{"encoded_slash", "/..%2fsecret.txt"},
                      StaticCase{"encoded_all", "/%2e%2e%2f%2e%2e%2fsecret.txt"},
                      StaticCase{"double_encoded", "/%252e%252e/secret.txt"},
                      StaticCase{"backslashes", "/..\\..\\secret.txt"},
                      StaticCase{"encoded_backslashes", "/%5c..%5c..%5csecret.txt"},
                      StaticCase{"absolute_in_path", "//" + std::string("secret.txt")},
                      StaticCase{"absolute_form", "http://test/../secret.txt"},
                      StaticCase{"through_a_link", "/ext/../secret.txt"},
                      StaticCase{"through_a_link_encoded", "/ext/%2e%2e/secret.txt"},
                      StaticCase{"nul", "/secret.txt%00.html", true},
                      StaticCase{"nul_after_dots", "/..%00/secret.txt", true},
                      StaticCase{"no_leading_slash", "../secret.txt"},
                      StaticCase{"overlong_utf8_dot", "/%c0%ae%c0%ae/secret.txt"},
                      StaticCase{"loop", "/loop"}, StaticCase{"dangling_link", "/dangling"},
                      StaticCase{"parent_file", "/../entity.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileInput, LinksInTheSiteAreTheOperatorsButDotsNeverClimbThroughThem) {
  // A link placed in ./static is served like the files it leads to: only the operator can put
  // one there. A ".." after it is resolved by the path, not by the link, so it stays inside.
  if (targetIsWindows()) GTEST_SKIP() << kNoUnixLinks;
  HttpResponse r = send("GET /ext/inside.txt HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "reached through the operator's link\n");
}

TEST_F(HostileInput, ALinkLoopInTheStoreFailsWithoutHanging) {
  if (targetIsWindows()) GTEST_SKIP() << kNoUnixLinks;
  HttpResponse r = send(formRequest(
      {formField("user", "alice"), formField("session", "loop"), formDocument("a.txt", "x")}));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "cannot create upload directory");
  r = send(postRequest("/loadattachments?id=alice&session=loop", "", ""));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "cannot read attachments directory");
}

}  // namespace
}  // namespace quillbox::testing
