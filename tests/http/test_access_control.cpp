// Bearer-token checks on the attachment routes, with key sets and tokens made at test time by
// another JWT library (support/token_minter.py).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/attachment_requests.hpp"
#include "support/attachment_server.hpp"
#include "support/raw_http.hpp"
#include "support/required_tests.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/token_minter.hpp"

namespace quillbox::testing {
namespace {

namespace fs = std::filesystem;

const std::string kIssuer = "https://id.example.test";
const std::string kAudience = "quillbox-api";
const std::string kChallenge = "Bearer realm=\"quillbox\"";
const std::string kInvalidToken = "Bearer realm=\"quillbox\", error=\"invalid_token\"";
const std::string kInsufficientScope = "Bearer realm=\"quillbox\", error=\"insufficient_scope\"";
const std::string kChunkType = "application/offset+octet-stream";
// "alice", "s1" and "big.bin" in base64, for Upload-Metadata.
const std::string kAliceMetadata = "user YWxpY2U=,session czE=,filename YmlnLmJpbg==";

// The tokens every test uses: keys r1 (RSA), e1 (P-256) and h1 (a shared secret) form the set
// the service starts with; r2 is the set a rotation brings, and "outsider" an RSA key in no set.
std::string mintRequest(const fs::path& dir) {
  std::string longMember(1200, 'x');
  fs::path keyCache =
      fs::temp_directory_path() / ("quillbox-test-keys-" + std::to_string(::getuid()));
  return R"({"dir": ")" + dir.string() + R"(", "keyCache": ")" + keyCache.string() + R"(",
    "keys": {"r1": "rsa", "e1": "ec", "h1": "oct", "r2": "rsa", "outsider": "rsa"},
    "sets": {"keys.json": ["r1", "e1", "h1"], "rotated.json": ["r2"], "r1.json": ["r1"]},
    "tokens": {
      "rs256": {"key": "r1", "claims": {"sub": "alice", "iss": ")" +
         kIssuer + R"(", "aud": ")" + kAudience + R"("}},
      "es256": {"key": "e1", "claims": {"sub": "alice", "iss": ")" +
         kIssuer + R"(", "aud": ")" + kAudience + R"("}},
      "hs256": {"key": "h1", "claims": {"sub": "alice", "iss": ")" +
         kIssuer + R"(", "aud": ")" + kAudience + R"("}},
      "audArray": {"key": "e1", "claims": {"sub": "alice", "iss": ")" +
         kIssuer + R"(", "aud": ["other", ")" + kAudience + R"("]}},
      "withinLeeway": {"key": "h1", "claims": {"sub": "alice", "iss": ")" +
         kIssuer + R"(", "aud": ")" + kAudience + R"(", "exp": -20, "nbf": 20, "iat": 20}},
      "readOnly": {"key": "r1", "claims": {"sub": "alice", "iss": ")" +
         kIssuer + R"(", "aud": ")" + kAudience + R"(", "scope": "openid attachments:read"}},
      "rotated": {"key": "r2", "claims": {"sub": "alice", "iss": ")" +
         kIssuer + R"(", "aud": ")" + kAudience + R"("}},
      "none": {"key": "r1", "form": "none", "claims": {"sub": "alice", "iss": ")" +
         kIssuer + R"(", "aud": ")" + kAudience + R"("}},
      "hmacWithPublicKey": {"key": "r1", "form": "hmac-with-public-key", "claims": {"sub":
         "alice", "iss": ")" +
         kIssuer + R"(", "aud": ")" + kAudience + R"("}},
      "unknownKid": {"key": "r1", "kid": "r9", "claims": {"sub": "alice", "iss": ")" +
         kIssuer + R"(", "aud": ")" + kAudience + R"("}},
      "keyNotInSet": {"key": "outsider", "kid": "r1", "claims": {"sub": "alice", "iss": ")" +
         kIssuer + R"(", "aud": ")" + kAudience + R"("}},
      "tampered": {"key": "e1", "form": "tampered", "claims": {"sub": "alice", "iss": ")" +
         kIssuer + R"(", "aud": ")" + kAudience + R"("}},
      "expired": {"key": "r1", "claims": {"sub": "alice", "iss": ")" +
         kIssuer + R"(", "aud": ")" + kAudience + R"(", "exp": -3600}},
      "notYetValid": {"key": "r1", "claims": {"sub": "alice", "iss": ")" +
         kIssuer + R"(", "aud": ")" + kAudience + R"(", "nbf": 3600}},
      "issuedLater": {"key": "h1", "claims": {"sub": "alice", "iss": ")" +
         kIssuer + R"(", "aud": ")" + kAudience + R"(", "iat": 3600}},
      "noExp": {"key": "r1", "claims": {"sub": "alice", "iss": ")" +
         kIssuer + R"(", "aud": ")" + kAudience + R"(", "exp": null}},
      "otherIssuer": {"key": "r1", "claims": {"sub": "alice", "iss": "https://other.test",
         "aud": ")" +
         kAudience + R"("}},
      "otherAudience": {"key": "r1", "claims": {"sub": "alice", "iss": ")" +
         kIssuer +
         R"(", "aud": ["other", "more"]}},
      "twoParts": {"key": "r1", "form": "two-parts", "claims": {"sub": "alice", "iss": ")" +
         kIssuer + R"(", "aud": ")" + kAudience + R"("}},
      "badBase64": {"key": "r1", "form": "bad-base64", "claims": {"sub": "alice", "iss": ")" +
         kIssuer + R"(", "aud": ")" + kAudience + R"("}},
      "notAnObject": {"key": "h1", "form": "raw-payload", "payload": "[\"alice\"]"},
      "headTooLarge": {"key": "r1", "header": {"x": ")" +
         longMember + R"("}, "claims": {"sub":
         "alice", "iss": ")" +
         kIssuer + R"(", "aud": ")" + kAudience + R"("}},
      "bob": {"key": "r1", "claims": {"sub": "bob", "iss": ")" +
         kIssuer + R"(", "aud": ")" + kAudience + R"("}},
      "byEmail": {"key": "h1", "claims": {"sub": "u-123", "email": "alice", "iss": ")" +
         kIssuer + R"(", "aud": ")" + kAudience + R"("}},
      "alIce": {"key": "r1", "claims": {"sub": "al ice", "iss": ")" +
         kIssuer + R"(", "aud": ")" + kAudience + R"("}}
    }})";
}

// The key files and tokens, made once for the whole program.
struct Minted {
  TempDir dir;
  std::map<std::string, std::string> tokens;
};

const Minted& minted() {
  static const Minted* made = [] {
    auto* m = new Minted;
    m->tokens = mintTokens(m->dir.path(), mintRequest(m->dir.path()));
    return m;
  }();
  return *made;
}

const std::string& token(const std::string& name) {
  static const std::string missing;
  auto found = minted().tokens.find(name);
  return found == minted().tokens.end() ? missing : found->second;
}

void copyKeySet(const std::string& name, const fs::path& to) {
  fs::copy_file(minted().dir.path() / name, to, fs::copy_options::overwrite_existing);
}

ServerOptions checkingOptions() {
  ServerOptions options;
  options.env = {{"QUILLBOX_AUTH_KEYS", "keys.json"},
                 {"QUILLBOX_AUTH_ISSUER", kIssuer},
                 {"QUILLBOX_AUTH_AUDIENCE", kAudience}};
  return options;
}

// One header line without its line end; empty for none.
std::string bearer(const std::string& t) {
  return "Authorization: Bearer " + t;
}

std::string lineOf(const std::string& header) {
  return header.empty() ? "" : header + "\r\n";
}

std::string listing(const std::string& auth, const std::string& user = "alice") {
  return postRequest("/loadattachments", "application/json",
                     R"({"id":")" + user + R"(","session":"s1"})", lineOf(auth));
}

std::string upload(const std::string& auth, const std::string& user = "alice",
                   const std::string& session = "s1") {
  return postRequest("/upload", uploadContentType(),
                     uploadBody(user, session, "", {{"new.txt", "new bytes"}}), lineOf(auth));
}

std::string deletion(const std::string& auth, const std::string& user = "alice") {
  return postRequest("/deleteattachment", "application/json",
                     R"({"id":")" + user + R"(","session":"s1","filename":"keep.txt"})",
                     lineOf(auth));
}

std::string tusRequest(const std::string& method, const std::string& target,
                       const std::vector<std::string>& lines, const std::string& body = "") {
  std::string text =
      method + " " + target + " HTTP/1.1\r\nHost: quillbox\r\nTus-Resumable: 1.0.0\r\n";
  for (const std::string& line : lines)
    text += lineOf(line);
  if (method != "HEAD") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

std::string creation(const std::string& auth, const std::string& metadata = kAliceMetadata) {
  return tusRequest("POST", "/tus", {"Upload-Length: 6", "Upload-Metadata: " + metadata, auth});
}

std::string chunk(const std::string& location, const std::string& auth, std::size_t offset,
                  const std::string& bytes) {
  return tusRequest(
      "PATCH", location,
      {"Upload-Offset: " + std::to_string(offset), "Content-Type: " + kChunkType, auth}, bytes);
}

std::string uploadHead(const std::string& location, const std::string& auth) {
  return tusRequest("HEAD", location, {auth});
}

// --- the refusal table: one server, a folder that must stay as it is -------------------------

enum class Attempt { listing, upload, deletion, creation, patch, uploadHead, termination };

struct Refusal {
  std::string name;
  std::string auth;  // header lines; a token name in braces is replaced by the token
  Attempt attempt;
  int status;
  std::string reason;                    // the whole body (empty for HEAD)
  std::optional<std::string> challenge;  // nullopt: no WWW-Authenticate header
  std::string user = "alice";
};

void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.name;
}

std::string caseName(const ::testing::TestParamInfo<Refusal>& info) {
  std::string name;
  for (char ch : info.param.name)
    name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

std::string authOf(const Refusal& r) {
  if (r.auth.size() > 2 && r.auth.front() == '{' && r.auth.back() == '}')
    return bearer(token(r.auth.substr(1, r.auth.size() - 2)));
  return r.auth;
}

class RefusedRequests : public ::testing::TestWithParam<Refusal> {
 protected:
  static void SetUpTestSuite() {
    if (!tokenMinterAvailable()) return;
    dir_ = new TempDir;
    dir_->write("docs/alice/s1/keep.txt", "kept");
    copyKeySet("keys.json", dir_->path() / "keys.json");
    server_ = new ServerProcess(dir_->path(), checkingOptions());
    // An unfinished resumable upload of alice's, to which no refused request may add a byte.
    HttpResponse created = exchange(server_->port(), creation(bearer(token("rs256"))));
    ASSERT_EQ(created.status, 201) << created.body;
    location_ = created.header("Location").value_or("");
    HttpResponse first =
        exchange(server_->port(), chunk(location_, bearer(token("rs256")), 0, "ab"));
    ASSERT_EQ(first.status, 204) << first.body;
    before_ = treeOf(dir_->path() / "docs");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
    server_ = nullptr;
    dir_ = nullptr;
  }

  void SetUp() override {
    if (!tokenMinterAvailable()) QUILLBOX_SKIP_FOR_WANT_OF << "no python3-jwt in /usr/bin/python3";
    ASSERT_NE(server_, nullptr);
  }

  static std::string requestFor(const Refusal& r) {
    std::string auth = authOf(r);
    switch (r.attempt) {
      case Attempt::listing: return listing(auth, r.user);
      case Attempt::upload: return upload(auth, r.user);
      case Attempt::deletion: return deletion(auth, r.user);
      case Attempt::creation: return creation(auth);
      case Attempt::patch: return chunk(location_, auth, 2, "cd");
      case Attempt::uploadHead: return uploadHead(location_, auth);
      case Attempt::termination: return tusRequest("DELETE", location_, {auth});
    }
    return {};
  }

  static TempDir* dir_;
  static ServerProcess* server_;
  static std::string location_;
  static std::set<std::string> before_;
};

TempDir* RefusedRequests::dir_ = nullptr;
ServerProcess* RefusedRequests::server_ = nullptr;
std::string RefusedRequests::location_;
std::set<std::string> RefusedRequests::before_;

TEST_P(RefusedRequests, AnswerWithTheirStatusAndChangeNothing) {
  const Refusal& r = GetParam();
  bool head = r.attempt == Attempt::uploadHead;
  HttpResponse reply = exchange(server_->port(), requestFor(r), head);
  EXPECT_EQ(reply.status, r.status) << reply.body;
  EXPECT_EQ(reply.header("WWW-Authenticate"), r.challenge);
  EXPECT_EQ(reply.header("Content-Type"), kPlainText);
  // Says what failed in general terms, and nothing of the token.
  EXPECT_EQ(reply.body, r.reason);
  EXPECT_EQ(treeOf(dir_->path() / "docs"), before_);
  HttpResponse offset =
      exchange(server_->port(), uploadHead(location_, bearer(token("rs256"))), true);
  EXPECT_EQ(offset.header("Upload-Offset"), "2");
  expectJson(exchange(server_->port(), listing(bearer(token("es256")))), R"(["keep.txt"])");
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, RefusedRequests,
    ::testing::Values(
        Refusal{"no token", "", Attempt::upload, 401, "a bearer token is required", kChallenge},
        Refusal{"another scheme", "Authorization: Basic YWxpY2U6cHc=", Attempt::upload, 401,
                "a bearer token is required", kChallenge},
        Refusal{"the scheme alone", "Authorization: Bearer", Attempt::upload, 401,
                "invalid token: malformed", kInvalidToken},
        Refusal{"alg none", "{none}", Attempt::upload, 401, "invalid token: unsupported algorithm",
                kInvalidToken},
        Refusal{"HS256 keyed with an RSA public key", "{hmacWithPublicKey}", Attempt::deletion, 401,
                "invalid token: algorithm does not match the key", kInvalidToken},
        Refusal{"unknown kid", "{unknownKid}", Attempt::upload, 401, "invalid token: unknown key",
                kInvalidToken},
        Refusal{"a key not in the set", "{keyNotInSet}", Attempt::deletion, 401,
                "invalid token: bad signature", kInvalidToken},
        Refusal{"payload changed after signing", "{tampered}", Attempt::patch, 401,
                "invalid token: bad signature", kInvalidToken},
        Refusal{"expired", "{expired}", Attempt::upload, 401, "invalid token: expired",
                kInvalidToken},
        Refusal{"not yet valid", "{notYetValid}", Attempt::creation, 401,
                "invalid token: not yet valid", kInvalidToken},
        Refusal{"issued in the future", "{issuedLater}", Attempt::upload, 401,
                "invalid token: not yet valid", kInvalidToken},
        Refusal{"no exp", "{noExp}", Attempt::upload, 401, "invalid token: no expiry",
                kInvalidToken},
        Refusal{"another issuer", "{otherIssuer}", Attempt::termination, 401,
                "invalid token: wrong issuer", kInvalidToken},
        Refusal{"another audience", "{otherAudience}", Attempt::upload, 401,
                "invalid token: wrong audience", kInvalidToken},
        Refusal{"two parts", "{twoParts}", Attempt::upload, 401, "invalid token: malformed",
                kInvalidToken},
        Refusal{"bad base64", "{badBase64}", Attempt::upload, 401, "invalid token: malformed",
                kInvalidToken},
        Refusal{"payload not a JSON object", "{notAnObject}", Attempt::upload, 401,
                "invalid token: malformed claims", kInvalidToken},
        Refusal{"head over the size limit", "{headTooLarge}", Attempt::upload, 401,
                "invalid token: malformed", kInvalidToken},
        Refusal{"a token for another user", "{bob}", Attempt::upload, 403,
                "the token is for another user", std::nullopt},
        Refusal{"another user's listing", "{bob}", Attempt::listing, 403,
                "the token is for another user", std::nullopt},
        Refusal{"another user's upload", "{bob}", Attempt::patch, 403,
                "the token is for another user", std::nullopt},
        Refusal{"alice against alice2", "{rs256}", Attempt::upload, 403,
                "the token is for another user", std::nullopt, "alice2"},
        Refusal{"alice against ALICE", "{rs256}", Attempt::deletion, 403,
                "the token is for another user", std::nullopt, "ALICE"},
        Refusal{"alice against a value that sanitises differently", "{rs256}", Attempt::upload, 403,
                "the token is for another user", std::nullopt, "al/ice"},
        Refusal{"a user claim that sanitises differently", "{alIce}", Attempt::upload, 403,
                "the token is for another user", std::nullopt},
        Refusal{"read-only scope uploading", "{readOnly}", Attempt::upload, 403,
                "the token's scope does not allow attachments:write", kInsufficientScope},
        Refusal{"read-only scope deleting", "{readOnly}", Attempt::deletion, 403,
                "the token's scope does not allow attachments:write", kInsufficientScope},
        Refusal{"read-only scope appending", "{readOnly}", Attempt::patch, 403,
                "the token's scope does not allow attachments:write", kInsufficientScope},
        Refusal{"read-only scope creating an upload", "{readOnly}", Attempt::creation, 403,
                "the token's scope does not allow attachments:write", kInsufficientScope},
        Refusal{"no token reading an upload's offset", "", Attempt::uploadHead, 401, "",
                kChallenge}),
    caseName);

// --- accepted tokens, the places a token may come from, what stays open -------------------

class CheckingServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tokenMinterAvailable()) QUILLBOX_SKIP_FOR_WANT_OF << "no python3-jwt in /usr/bin/python3";
    dir_.write("docs/alice/s1/keep.txt", "kept");
    dir_.write("static/index.html", "<p>entry</p>");
    dir_.write("static/app.js", "app();");
    copyKeySet("keys.json", dir_.path() / "keys.json");
    server_ = std::make_unique<ServerProcess>(dir_.path(), checkingOptions());
  }
  HttpResponse send(const std::string& request, bool noBody = false) {
    return exchange(server_->port(), request, noBody);
  }
  // Neither the request log nor standard error holds any part of a token that was sent.
  void expectNoTokenIn(const std::vector<std::string>& names) {
    std::string out = server_->stdoutText();
    std::string err = server_->stderrText();
    for (const std::string& name : names) {
      const std::string& t = token(name);
      std::string signature = t.substr(t.rfind('.') + 1);
      EXPECT_EQ(out.find(signature.substr(0, 16)), std::string::npos) << name << " in " << out;
      EXPECT_EQ(err.find(signature.substr(0, 16)), std::string::npos) << name << " in " << err;
    }
  }

  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
};

class AcceptedTokens : public CheckingServer, public ::testing::WithParamInterface<std::string> {};

TEST_P(AcceptedTokens, ListTheUsersFolder) {
  expectJson(send(listing(bearer(token(GetParam())))), R"(["keep.txt"])");
}

INSTANTIATE_TEST_SUITE_P(Tokens, AcceptedTokens,
                         ::testing::Values("rs256", "es256", "hs256", "audArray", "withinLeeway",
                                           "readOnly"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

TEST_F(CheckingServer, RepeatedAndInterleavedTokensKeepTheirOwnUsers) {
  for (int round = 0; round < 3; ++round) {
    expectJson(send(listing(bearer(token("rs256")))), R"(["keep.txt"])");
    EXPECT_EQ(send(listing(bearer(token("bob")))).status, 403);
    EXPECT_EQ(send(listing(bearer(token("expired")))).status, 401);
  }
}

TEST_F(CheckingServer, TokensFromTheQueryStringAndFormFieldsCount) {
  const std::string& t = token("hs256");
  // A plain download link.
  HttpResponse link =
      send("GET /downloadattachment?id=alice&session=s1&filename=keep.txt&access_token=" + t +
           " HTTP/1.1\r\nHost: q\r\n\r\n");
  EXPECT_EQ(link.status, 200);
  EXPECT_EQ(link.body, "kept");
  // An HTML form, URL-encoded.
  HttpResponse form = send(postRequest("/loadattachments", "application/x-www-form-urlencoded",
                                       "id=alice&session=s1&access_token=" + t));
  expectJson(form, R"(["keep.txt"])");
  // A multipart upload form with the token as a field.
  std::string body = uploadBody("alice", "s2", "", {{"a.txt", "A"}});
  std::string field = "--" + uploadContentType().substr(uploadContentType().find("boundary=") + 9) +
                      "\r\nContent-Disposition: form-data; name=\"access_token\"\r\n\r\n" + t +
                      "\r\n";
  HttpResponse stored = send(postRequest("/upload", uploadContentType(), field + body));
  EXPECT_EQ(stored.status, 200) << stored.body;
  EXPECT_TRUE(fs::exists(dir_.path() / "docs/alice/s2/a.txt"));
  // Without one the same link is refused.
  EXPECT_EQ(
      send("GET /downloadattachment?id=alice&session=s1&filename=keep.txt HTTP/1.1\r\n\r\n").status,
      401);
  ASSERT_TRUE(server_->waitForStdoutLines(4));
  expectNoTokenIn({"hs256"});
}

TEST_F(CheckingServer, UploadsPlainAndResumableWithATokenAndTheLogNeverHoldsIt) {
  std::string auth = bearer(token("es256"));
  HttpResponse plain = send(upload(auth, "alice", "s3"));
  EXPECT_EQ(plain.status, 200) << plain.body;
  HttpResponse created = send(creation(auth));
  ASSERT_EQ(created.status, 201) << created.body;
  std::string location = created.header("Location").value_or("");
  EXPECT_EQ(send(chunk(location, auth, 0, "abc")).status, 204);
  HttpResponse offset = send(uploadHead(location, auth), true);
  EXPECT_EQ(offset.status, 200);
  EXPECT_EQ(offset.header("Upload-Offset"), "3");
  HttpResponse last = send(chunk(location, auth, 3, "def"));
  EXPECT_EQ(last.status, 204);
  EXPECT_EQ(dir_.read("docs/alice/s1/big.bin"), "abcdef");
  EXPECT_EQ(dir_.read("docs/alice/s3/new.txt"), "new bytes");
  // Refusals of every kind go through the log as well.
  EXPECT_EQ(send(upload(bearer(token("tampered")))).status, 401);
  EXPECT_EQ(send(upload(bearer(token("readOnly")))).status, 403);
  ASSERT_TRUE(server_->waitForStdoutLines(7));
  expectNoTokenIn({"es256", "tampered", "readOnly"});
}

TEST_F(CheckingServer, AnUnreadableHeadIsDescribedWithoutItsCredentials) {
  const std::string& t = token("rs256");
  HttpResponse refused =
      send("GET /downloadattachment?access_token=" + t + " HTTP/1.1\r\nAuthorization: Bearer " + t +
           "\r\nno colon here\r\n\r\n");
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("access_token=***"), std::string::npos) << refused.body;
  EXPECT_EQ(refused.body.find(t.substr(0, 12)), std::string::npos) << refused.body;
}

TEST_F(CheckingServer, HealthPreflightsStaticFilesAndTheEntryPageStayOpen) {
  EXPECT_EQ(send("GET /health HTTP/1.1\r\n\r\n").body, "ok");
  HttpResponse preflight = send(
      "OPTIONS /upload HTTP/1.1\r\nOrigin: https://app.example.test\r\n"
      "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: "
      "authorization\r\n\r\n");
  EXPECT_EQ(preflight.status, 204);
  EXPECT_FALSE(preflight.header("WWW-Authenticate").has_value());
  EXPECT_EQ(send("GET /app.js HTTP/1.1\r\n\r\n").body, "app();");
  EXPECT_EQ(send("GET /some/page HTTP/1.1\r\n\r\n").body, "<p>entry</p>");
  // Paths that only share the resumable routes' prefix are not theirs.
  EXPECT_EQ(send("HEAD /tusk HTTP/1.1\r\n\r\n", true).status, 200);
}

TEST_F(CheckingServer, RefusalsCarryTheCrossOriginHeaders) {
  HttpResponse refused =
      send(postRequest("/loadattachments", "application/json", R"({"id":"alice","session":"s1"})",
                       "Origin: https://app.example.test\r\n"));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(refused.header("WWW-Authenticate"), kChallenge);
  HttpResponse other =
      send(postRequest("/loadattachments", "application/json", R"({"id":"alice","session":"s1"})",
                       "Origin: https://app.example.test\r\n" + lineOf(bearer(token("bob")))));
  EXPECT_EQ(other.status, 403);
  EXPECT_EQ(other.header("Access-Control-Allow-Origin"), "*");
}

// --- the key file: rotation, and start-up with a bad one ------------------------------------

bool waitForStatus(int port, const std::string& request, int status) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (std::chrono::steady_clock::now() < until) {
    if (testing::exchange(port, request).status == status) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

void replaceFile(const fs::path& path, const std::string& content) {
  fs::path staged = path;
  staged += ".new";
  {
    std::ofstream out(staged, std::ios::binary);
    out << content;
  }
  fs::rename(staged, path);
}

TEST(KeyRotation, ANewKeySetTakesEffectWithoutARestartAndABadOneKeepsTheLast) {
  if (!tokenMinterAvailable()) QUILLBOX_SKIP_FOR_WANT_OF << "no python3-jwt in /usr/bin/python3";
  TempDir dir;
  dir.write("docs/alice/s1/keep.txt", "kept");
  copyKeySet("r1.json", dir.path() / "keys.json");
  ServerProcess server(dir.path(), checkingOptions());
  const std::string before = listing(bearer(token("rs256")));
  const std::string after = listing(bearer(token("rotated")));
  EXPECT_EQ(exchange(server.port(), before).status, 200);
  EXPECT_EQ(exchange(server.port(), after).status, 401);

  replaceFile(dir.path() / "keys.json", minted().dir.read("rotated.json"));
  EXPECT_TRUE(waitForStatus(server.port(), after, 200));
  // The old key's token, accepted and remembered before, is refused now.
  EXPECT_EQ(exchange(server.port(), before).status, 401);

  replaceFile(dir.path() / "keys.json", "{\"keys\": [");
  std::this_thread::sleep_for(std::chrono::milliseconds(5000));
  EXPECT_EQ(exchange(server.port(), after).status, 200);
  std::string err = server.stderrText();
  std::size_t kept = 0;
  for (std::size_t at = err.find("the keys in force stay"); at != std::string::npos;
       at = err.find("the keys in force stay", at + 1))
    ++kept;
  EXPECT_EQ(kept, 1u) << err;
  EXPECT_NE(err.find("key file keys.json: not JSON"), std::string::npos) << err;
  for (std::string name : {"rs256", "rotated"}) {
    std::string signature = token(name).substr(token(name).rfind('.') + 1, 16);
    EXPECT_EQ(err.find(signature), std::string::npos);
    EXPECT_EQ(server.stdoutText().find(signature), std::string::npos);
  }
}

struct BadKeyFile {
  std::string name;
  std::optional<std::string> content;  // nullopt: no file at all
  std::string reason;
};

void PrintTo(const BadKeyFile& c, std::ostream* os) {
  *os << c.name;
}

class BadKeyFiles : public ::testing::TestWithParam<BadKeyFile> {};

TEST_P(BadKeyFiles, StopTheStartWithTheReason) {
  const BadKeyFile& c = GetParam();
  TempDir dir;
  if (c.content) dir.write("keys.json", *c.content);
  ServerOptions options = checkingOptions();
  options.rawPort = "0";
  ServerProcess server(dir.path(), options);
  EXPECT_EQ(server.waitForExit(), std::optional<int>(1));
  std::string err = server.stderrText();
  EXPECT_NE(err.find("server failed: key file keys.json: " + c.reason), std::string::npos) << err;
  EXPECT_EQ(err.find("quillbox starting"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Startup, BadKeyFiles,
    ::testing::Values(
        BadKeyFile{"missing", std::nullopt, "cannot be read"},
        BadKeyFile{"not JSON", "{\"keys\": [", "not JSON"},
        BadKeyFile{"no keys array", R"({"kty":"oct","k":"c2VjcmV0"})", "not a key set"},
        BadKeyFile{
            "only keys of other kinds",
            R"({"keys":[{"kty":"RSA","use":"enc","n":"AQAB","e":"AQAB"},{"kty":"OKP","crv":"Ed25519","x":"AA"}]})",
            "no usable key"},
        BadKeyFile{"a secret under 32 bytes", R"({"keys":[{"kty":"oct","k":"c2hvcnQ"}]})",
                   "key 1: secret shorter than 32 bytes"},
        BadKeyFile{"an RSA key without its modulus",
                   R"({"keys":[{"kty":"RSA","kid":"a","e":"AQAB"}]})",
                   "key 1 (kid \"a\"): member \"n\" missing"}),
    [](const ::testing::TestParamInfo<BadKeyFile>& info) {
      std::string name;
      for (char ch : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(UserClaim, AnotherClaimCanNameTheUser) {
  if (!tokenMinterAvailable()) QUILLBOX_SKIP_FOR_WANT_OF << "no python3-jwt in /usr/bin/python3";
  TempDir dir;
  dir.write("docs/alice/s1/keep.txt", "kept");
  copyKeySet("keys.json", dir.path() / "keys.json");
  ServerOptions options = checkingOptions();
  options.env.push_back({"QUILLBOX_AUTH_USER_CLAIM", "email"});
  ServerProcess server(dir.path(), options);
  expectJson(exchange(server.port(), listing(bearer(token("byEmail")))), R"(["keep.txt"])");
  HttpResponse noClaim = exchange(server.port(), listing(bearer(token("rs256"))));
  EXPECT_EQ(noClaim.status, 401);
  EXPECT_EQ(noClaim.body, "invalid token: no user");
}

TEST(CheckingOff, AKeyFileSettingThatIsEmptyLeavesEverythingOpen) {
  TempDir dir;
  dir.write("docs/alice/s1/keep.txt", "kept");
  ServerOptions options;
  options.env = {{"QUILLBOX_AUTH_KEYS", ""}};
  ServerProcess server(dir.path(), options);
  expectJson(exchange(server.port(), listing("")), R"(["keep.txt"])");
}

}  // namespace
}  // namespace quillbox::testing
