// Deeply nested bodies and XML entity tricks: answered in bounded time, no entity expanded or
// loaded.
#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>
#include "support/attachment_requests.hpp"
#include "support/hostile_server.hpp"

namespace quillbox::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

// --- deep nesting and entities --------------------------------------------------------------

TEST_F(HostileInput, DeeplyNestedBodiesAreAnsweredInBoundedTime) {
  const std::size_t depth = 1'000'000;
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"application/json", std::string(depth, '[') + std::string(depth, ']')},
      {"application/json", R"({"id":)" + std::string(depth, '[') + std::string(depth, ']') + "}"},
      {"application/json", std::string(depth, '{')},
      {"text/xml", "<r>" +
                       [&] {
                         std::string nested;
                         for (int i = 0; i < 200'000; ++i)
                           nested += "<a>";
                         return nested;
                       }()},
  };
  for (const auto& [type, body] : bodies) {
    auto start = std::chrono::steady_clock::now();
    HttpResponse r = send(postRequest("/loadattachments?id=alice&session=s1", type, body));
    EXPECT_EQ(r.body, R"(["marker.txt"])") << type;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << type;
  }
  expectPeakBounded();
}

TEST_F(HostileInput, XmlEntitiesAreNeverExpandedOrLoaded) {
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY l0 \"lol\">";
  for (int i = 1; i <= 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k)
      laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><r><ID>&l10;</ID><Session>s1</Session></r>";
  const std::string entity = (root() / "entity.txt").string();
  const std::string dtd = (root() / "evil.dtd").string();
  const std::string remoteDtd = "http://127.0.0.1:" + std::to_string(port()) + "/evil.dtd";
  const std::vector<std::string> documents = {
      laughs,
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + entity +
          "\">]><r><ID>&x;</ID>"
          "<Session>s1</Session></r>",
      "<!DOCTYPE r SYSTEM \"file://" + dtd + "\"><r><ID>&x;</ID><Session>s1</Session></r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + dtd +
          "\"> %p;]><r><ID>&x;</ID>"
          "<Session>s1</Session></r>",
      "<!DOCTYPE r SYSTEM \"" + remoteDtd + "\"><r><ID>&x;</ID><Session>s1</Session></r>",
      "<!DOCTYPE r [<!ENTITY x \"leaked\">]><r><ID>&x;</ID><Session>s1</Session></r>",
  };
  std::size_t linesBefore = server_->stdoutText().size();
  for (const std::string& document : documents) {
    auto start = std::chrono::steady_clock::now();
    HttpResponse r = send(postRequest("/loadattachments", "text/xml", document));
    // Had the entity become the id "leaked", the reply would list proof.txt.
    EXPECT_EQ(r.status, 400) << document << "\n" << r.body;
    EXPECT_EQ(r.body, "missing field: id") << document;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
  ASSERT_TRUE(server_->waitForStdoutLines(1));
  EXPECT_EQ(server_->stdoutText().substr(linesBefore).find("/evil.dtd"), std::string::npos)
      << "the server fetched a document type definition from itself";
  expectPeakBounded();
}

}  // namespace
}  // namespace quillbox::testing
