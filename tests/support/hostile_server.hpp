#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "support/raw_http.hpp"
#include "support/sanitizer.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::testing {

// The server the hostile-input tests attack, one per test program, and what they share.

// The limits the service documents, written out rather than read from its code.
inline constexpr std::size_t kBodyLimit = 4'194'304;
inline constexpr std::size_t kDecodedLimit = 16 * 1024 * 1024;
inline const std::string kHealth = "GET /health HTTP/1.1\r\n\r\n";
inline const std::string kSecret = "TOPSECRET-outside-the-served-trees";
// The head of a chunked request, its body to follow.
inline const std::string kChunked = "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
inline const std::string kIndex = "<!doctype html><title>entry</title>\n";

// The most the server may ever hold resident while it is attacked. A bomb decoded whole would
// take gigabytes; AddressSanitizer's own shadow and quarantine need room beyond the plain bound,
// and a ThreadSanitizer build's shadow is no measure of the program (the bound is not checked).
inline constexpr std::size_t kPeakBoundKiB = (kAddressSanitizer ? 1024 : 200) * 1024;

inline constexpr const char* kNoUnixLinks =
    "Unix links are not what a Windows program meets, and wine follows them as the files they "
    "point to";

// The tree the server works in: a front end, a store with one file, and things outside both that
// must never be served, read, written or removed.
void writeHostileTree(const TempDir& dir);

// One server for the whole suite. After every test it still answers and holds no more
// descriptors than before the test.
class HostileInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void TearDown() override;

  static int port() { return server_->port(); }
  static const std::filesystem::path& root() { return dir_->path(); }
  static HttpResponse send(const std::string& request) { return exchange(port(), request); }

  // Sends request and expects a refusal: one error reply that closes the connection, after which
  // nothing else is answered (whatever the request carried behind the refused part).
  static void expectRefused(const std::string& request, int status, const std::string& why);
  static void expectPeakBounded();

  static TempDir* dir_;
  static ServerProcess* server_;
  static std::size_t baseline_;

 private:
  static std::size_t descriptors();
};

}  // namespace quillbox::testing
