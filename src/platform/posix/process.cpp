#include "platform/process.hpp"

#include <signal.h>
#include <sys/resource.h>

namespace quillbox::platform {

void raiseOpenFileLimit(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur >= wanted) return;
  rlimit raised = limit;
  raised.rlim_cur = wanted;
  if (raised.rlim_max < wanted) raised.rlim_max = wanted;
  // Raising the hard limit needs privileges; without them, go as far as the hard limit.
  if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return;
  raised.rlim_max = limit.rlim_max;
  raised.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &raised);
}

void ignoreBrokenPipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace quillbox::platform
