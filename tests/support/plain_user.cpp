/*
 * Lets tests started as root run checks as the user nobody, since root passes permission bits that
 * should stop a server. The parent hands the tree over while it is still root; a forked child then
 * gives up its rights for good and runs the check.
 */
#include "support/plain_user.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/linux_process_calls.hpp"

namespace quillbox::testing {

std::optional<PlainUser> plainUserToBecome() {
  if (::geteuid() != 0) return std::nullopt;
  const passwd* entry = ::getpwnam("nobody");
  if (entry == nullptr || entry->pw_uid == 0) {
    ADD_FAILURE() << "running as root with no user \"nobody\" to run permission checks as";
    return std::nullopt;
  }
  return PlainUser{entry->pw_uid, entry->pw_gid};
}

void handTreeTo(const std::filesystem::path& root, const PlainUser& user) {
  auto give = [&](const std::filesystem::path& path) {
    // lchown changes a link itself, so a link that points out of the tree does not give its target
    // away.
    if (::lchown(path.c_str(), user.uid, user.gid) != 0) {
      ADD_FAILURE() << "cannot give " << path << " to the plain user";
    }
  };
  give(root);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    give(entry.path());
}

bool become(const PlainUser& user) {
#if QUILLBOX_TEST_LINUX_PROCESS_CALLS
  // The order is essential: once the user id is dropped, the process may no longer change its
  // groups.
  return ::setgroups(0, nullptr) == 0 && ::setresgid(user.gid, user.gid, user.gid) == 0 &&
         ::setresuid(user.uid, user.uid, user.uid) == 0 && ::geteuid() == user.uid;
#else
  // Run as root, setgid and setuid set the real, effective and saved ids alike: the drop is
  // for good, as with the calls above.
  return ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0 &&
         ::geteuid() == user.uid;
#endif
}

int runAsPlainUser(const std::filesystem::path& root, const std::function<int()>& body) {
  std::optional<PlainUser> user = plainUserToBecome();
  if (user) handTreeTo(root, *user);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (user && !become(*user)) _exit(255);
    // The mask keeps results within 0 to 127, so 255 can only mean a failed switch; a body
    // returning 128 would read as 0.
    _exit(body() & 0x7f);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255) {
    return -1;
  }
  return WEXITSTATUS(status);
}

}  // namespace quillbox::testing
