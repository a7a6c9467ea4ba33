#include "platform/send_file.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux_only.hpp"

#if QUILLBOX_LINUX_ONLY_CALLS
#include <sys/sendfile.h>
#elif defined(__APPLE__) && !defined(QUILLBOX_PORTABLE)
#include <sys/uio.h>
#define QUILLBOX_MACOS_SENDFILE 1
#endif

namespace quillbox::platform {

SendFileResult sendFileChunk(std::intptr_t socket, std::intptr_t file, std::uint64_t offset,
                             std::size_t count) {
  SendFileResult result;
  for (;;) {
#if QUILLBOX_LINUX_ONLY_CALLS
    off_t at = static_cast<off_t>(offset);
    ssize_t n = ::sendfile(static_cast<int>(socket), static_cast<int>(file), &at, count);
#elif defined(QUILLBOX_MACOS_SENDFILE)
    // The only code the Mac runs alone: through a buffer, files of 100 KB and more went at half
    // the speed. macOS's sendfile takes the file first and reports a partial write (also with
    // EAGAIN) in its length argument.
    off_t sent = static_cast<off_t>(count);
    int status = ::sendfile(static_cast<int>(file), static_cast<int>(socket),
                            static_cast<off_t>(offset), &sent, nullptr, 0);
    ssize_t n = sent > 0 ? static_cast<ssize_t>(sent) : (status == 0 ? 0 : -1);
#else
    // Elsewhere, and in the portable build, through a buffer.
    char chunk[65536];
    ssize_t n = ::pread(static_cast<int>(file), chunk, count < sizeof chunk ? count : sizeof chunk,
                        static_cast<off_t>(offset));
    if (n > 0) n = ::send(static_cast<int>(socket), chunk, static_cast<std::size_t>(n), 0);
#endif
    if (n > 0) {
      result.sent = static_cast<std::size_t>(n);
      return result;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      result.wouldBlock = true;
      return result;
    }
    // n == 0: the file ended before the slice did (it shrank on disk).
    result.failed = true;
    return result;
  }
}

}  // namespace quillbox::platform
