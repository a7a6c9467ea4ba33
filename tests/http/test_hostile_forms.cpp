// Multipart forms past their limits: too many parts, oversized part headers.
#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>
#include "support/attachment_requests.hpp"
#include "support/compression.hpp"
#include "support/hostile_server.hpp"

namespace quillbox::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

// --- multipart forms ----------------------------------------------------------------------

TEST_F(HostileInput, AThousandPartsAreReadAndOneMoreIsRefused) {
  std::vector<FormPart> parts = {formField("user", "many"), formField("session", "s1")};
  for (int i = 0; parts.size() < 1000; ++i)
    parts.push_back(formDocument("f" + std::to_string(i), "x"));
  HttpResponse r = send(formRequest(parts));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(std::distance(fs::directory_iterator(root() / "docs/many/s1"), {}), 998);

  parts.push_back(formDocument("one-too-many", "x"));
  RawConnection c(port());
  c.send(formRequest(parts));
  r = c.readResponse();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "cannot read multipart/form-data body: too many parts");
  EXPECT_TRUE(c.peerClosed());
  // Sent compressed, the same form is parsed by the handler, under the same bound.
  r = send(postRequest("/upload", uploadContentType(), gzipOf(multipartBody(parts)),
                       "Content-Encoding: gzip\r\n"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "invalid multipart form");
  EXPECT_FALSE(fs::exists(root() / "docs/many/s1/one-too-many"));
}

TEST_F(HostileInput, OversizedPartHeadersAreRefused) {
  const std::string disposition = "Content-Disposition: form-data; name=\"user\"\r\n";
  std::string manyLines = disposition;
  for (int i = 0; i < 64; ++i)
    manyLines += "X-" + std::to_string(i) + ": v\r\n";
  const std::vector<std::pair<const char*, std::string>> blocks = {
      {"a header block past 8 KiB", disposition + "X-Fill: " + std::string(8200, 'h') + "\r\n"},
      {"65 header lines", manyLines},
      {"a header line that never ends",
       "Content-Disposition: form-data; name=\"" + std::string(3 * 1024 * 1024, 'n')},
  };
  for (const auto& [what, block] : blocks) {
    std::string body =
        "--" + formBoundary() + "\r\n" + block + "\r\n\r\nalice\r\n--" + formBoundary() + "--\r\n";
    RawConnection c(port());
    c.send(postRequest("/upload", uploadContentType(), body));
    HttpResponse r = c.readResponse();
    EXPECT_EQ(r.status, 400) << what;
    EXPECT_TRUE(r.body.starts_with("cannot read multipart/form-data body: ")) << what << r.body;
    EXPECT_TRUE(c.peerClosed()) << what;
  }
}

}  // namespace
}  // namespace quillbox::testing
