/*
 * Starts the server for a test on demand, sends it requests, and offers checks on replies and on
 * the folder tree.
 */
#include "support/attachment_server.hpp"

namespace quillbox::testing {

void AttachmentServerTest::start() {
  // A server that already runs is kept, so one started as the plain user also serves the later
  // send() calls.
  if (!server_) server_ = std::make_unique<ServerProcess>(dir_.path());
}

void AttachmentServerTest::startAsPlainUser() {
  ServerOptions options;
  options.asPlainUser = true;
  server_ = std::make_unique<ServerProcess>(dir_.path(), std::move(options));
}

HttpResponse AttachmentServerTest::send(const std::string& request) {
  start();
  return exchange(server_->port(), request);
}

void expectJson(const HttpResponse& response, const std::string& body) {
  EXPECT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.header("Content-Type"), "application/json");
  EXPECT_EQ(response.body, body);
}

std::set<std::string> treeOf(const std::filesystem::path& root) {
  std::set<std::string> paths;
  // Folders are listed as well as files, so a stray empty folder shows up.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    paths.insert(std::filesystem::relative(entry.path(), root).string());
  return paths;
}

}  // namespace quillbox::testing
