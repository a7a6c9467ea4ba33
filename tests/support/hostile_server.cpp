#include "support/hostile_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>

#include "support/process_stats.hpp"
#include "support/raw_http.hpp"
#include "support/server_process.hpp"
#include "support/target_mode.hpp"

namespace quillbox::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void writeHostileTree(const TempDir& dir) {
  dir.write("static/index.html", kIndex);
  dir.write("static/app.js", "console.log('app');\n");
  dir.write("static/evil.dtd", "<!ENTITY x \"leaked\">\n");
  dir.write("secret.txt", kSecret);
  dir.write("outside/inside.txt", "reached through the operator's link\n");
  dir.write("entity.txt", "leaked");
  dir.write("evil.dtd", "<!ENTITY x \"leaked\">\n");
  dir.write("docs/alice/s1/marker.txt", "m");
  dir.write("docs/leaked/s1/proof.txt", "an entity was expanded");
  // Unix links are not what a Windows program meets: wine follows them as if they were the
  // files they point to, so the Windows run has none.
  if (targetIsWindows()) return;
  fs::create_directory_symlink("../outside", dir.path() / "static/ext");
  fs::create_symlink("loop", dir.path() / "static/loop");
  fs::create_symlink("nowhere", dir.path() / "static/dangling");
  fs::create_symlink("loop", dir.path() / "docs/alice/loop");
}

TempDir* HostileInput::dir_ = nullptr;
ServerProcess* HostileInput::server_ = nullptr;
std::size_t HostileInput::baseline_ = 0;

void HostileInput::SetUpTestSuite() {
  dir_ = new TempDir();
  writeHostileTree(*dir_);
  server_ = new ServerProcess(dir_->path());
  if (!procDescribesTheService()) return;
  // Each event loop opens its own descriptors with its first connection: warm them all up.
  for (int i = 0; i < 64; ++i)
    exchange(port(), kHealth);
  baseline_ = settledCount(descriptors);
}
void HostileInput::TearDownTestSuite() {
  delete server_;
  delete dir_;
}

void HostileInput::TearDown() {
  EXPECT_EQ(exchange(port(), kHealth).body, "ok") << "the server stopped answering";
  if (!procDescribesTheService()) return;
  std::size_t now = countFallsTo(baseline_, descriptors, 10s);
  EXPECT_LE(now, baseline_) << now << " descriptors held, " << baseline_ << " before the test";
}

std::size_t HostileInput::descriptors() {
  const fs::path real = fs::canonical(root());
  return openDescriptors(server_->pid(), {(real / "static").string(), (real / "outside").string()});
}

void HostileInput::expectRefused(const std::string& request, int status, const std::string& why) {
  RawConnection c(port());
  c.send(request);
  HttpResponse r = c.readResponse();
  EXPECT_EQ(r.status, status) << why << ": " << r.body;
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << why;
  if (status == 400) {
    EXPECT_TRUE(r.body.starts_with("error when reading request ")) << why << ": " << r.body;
  }
  EXPECT_EQ(r.header("Connection"), "close") << why;
  EXPECT_TRUE(c.peerClosed()) << why << ": a second reply followed the refusal";
}

void HostileInput::expectPeakBounded() {
  if (!procDescribesTheService()) return;
  std::size_t peak = peakResidentKiB(server_->pid());
  if (!targetIsThreadSanitized()) {
    EXPECT_LT(peak, kPeakBoundKiB) << "peak resident memory " << peak / 1024 << " MiB";
  }
  std::cout << "[ figures  ] peak resident memory so far " << peak / 1024 << " MiB\n";
}

}  // namespace quillbox::testing
