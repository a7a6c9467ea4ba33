#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "support/raw_http.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::testing {

// The Content-Type of the server's plain-text error replies.
inline const std::string kPlainText = "text/plain; charset=utf-8";

// Black-box tests of the attachment endpoints: the built program in a temporary working
// folder, started by the first request so that a test can lay out the folder first.
class AttachmentServerTest : public ::testing::Test {
 protected:
  void start();
  // Starts the server as a user whom permission bits stop (see support/plain_user.hpp), once
  // the test has laid out the folder; it then owns what is there, as the service's user would.
  void startAsPlainUser();
  HttpResponse send(const std::string& request);
  std::filesystem::path at(const std::string& relative) const { return dir_.path() / relative; }

  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
};

// A 200 reply with exactly this JSON body.
void expectJson(const HttpResponse& response, const std::string& body);

// Every path below root, relative to it; links are not followed.
std::set<std::string> treeOf(const std::filesystem::path& root);

}  // namespace quillbox::testing
