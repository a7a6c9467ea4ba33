#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/attachment_requests.hpp"
#include "support/raw_http.hpp"
#include "support/required_tests.hpp"
#include "support/reserved_port.hpp"
#include "support/small_disk_server.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::testing {
namespace {

bool holdsLine(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos;
}

// Uploads that a full disk refuses are counted as such, and the store's file system figures
// are those of the disk that holds docs.
TEST(FullDisk, FailedStoresAreCountedByCauseAndTheDiskFiguresAreItsOwn) {
  TempDir dir;
  dir.write("static/index.html", "<p>entry</p>\n");
  constexpr std::size_t kDisk = 1 << 20;
  ReservedPort metricsPort;
  const std::string address = "127.0.0.1:" + std::to_string(metricsPort.number());
  // The server inherits the setting; nothing else in this process reads it.
  ::setenv("QUILLBOX_METRICS_ADDR", address.c_str(), 1);
  std::string why;
  std::unique_ptr<SmallDiskServer> server = SmallDiskServer::start(dir.path(), kDisk, why);
  ::unsetenv("QUILLBOX_METRICS_ADDR");
  if (!server) {
    QUILLBOX_SKIP_FOR_WANT_OF << "no small disk can be mounted here (" << why << ")";
  }
  auto upload = [&](const std::string& name, std::size_t size) {
    return exchange(server->port(),
                    uploadRequest("full", "s1", "", {{name, std::string(size, 'x')}}));
  };
  ASSERT_EQ(upload("a.bin", 600 * 1024).status, 200);
  EXPECT_EQ(upload("b.bin", 600 * 1024).status, 500);
  EXPECT_EQ(upload("c.bin", 600 * 1024).status, 500);

  std::string text = exchange(metricsPort.number(), "GET /metrics HTTP/1.1\r\n\r\n").body;
  for (const std::string& line : {
           std::string(R"(quillbox_attachment_store_failures_total{cause="disk_full"} 2)"),
           std::string(R"(quillbox_attachment_store_failures_total{cause="other"} 0)"),
           std::string("quillbox_attachments_stored_total 1"),
           std::string("quillbox_attachment_stored_bytes_total ") + std::to_string(600 * 1024),
           std::string(
               R"(quillbox_http_requests_total{route="/upload",method="POST",status="500"} 2)"),
           std::string("quillbox_store_filesystem_size_bytes ") + std::to_string(kDisk),
       }) {
    EXPECT_TRUE(holdsLine(text, line)) << line << "\nin:\n" << text;
  }
}

}  // namespace
}  // namespace quillbox::testing
