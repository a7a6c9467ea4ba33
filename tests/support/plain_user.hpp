#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace quillbox::testing {

// Permission bits do not stop root, so tests of what happens when the file system refuses run
// the code under test as an unprivileged user instead: this process's own user, or `nobody`
// when this process is root.
struct PlainUser {
  unsigned uid;
  unsigned gid;
};

// The user to switch to, or nullopt when this process is not root (it is plain already).
// Fails the running test when root finds no unprivileged user to become.
std::optional<PlainUser> plainUserToBecome();

// Gives everything below and including root to the user (links themselves, modes kept), so that
// it can work there as the owner, as the service's own user would.
void handTreeTo(const std::filesystem::path& root, const PlainUser& user);

// Drops this process's groups, group and user to the user's. For a forked child only; false
// when a step fails.
bool become(const PlainUser& user);

// Runs body in a child process as the plain user, with the tree below root handed to it first,
// and returns the number the body returned (or -1 when the child could not switch or crashed).
int runAsPlainUser(const std::filesystem::path& root, const std::function<int()>& body);

}  // namespace quillbox::testing
