#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/open_file.hpp"

namespace quillbox::attachments {

// Group commit of folder flushes: requests that changed one folder at about the same time share
// one flush of it, the way a database commits many transactions with one log flush. A caller
// needs a flush that started after its change; while one is running (which may have started
// before), it waits for that one to end and then joins the next, which the first waiter to wake
// starts for all who wait by then. One flush of a folder runs at a time; different folders flush
// side by side.
class FolderFlushes {
 public:
  using Flush = std::function<platform::FsError(const std::string& folder)>;

  // flush does the work (platform::flushFolder; a counting stand-in in tests).
  explicit FolderFlushes(Flush flush);

  // Returns once a flush of folder that started after this call has ended, with its outcome.
  platform::FsError flushAfterChange(const std::string& folder);

  // How many callers are waiting on folder now (running flushes' leaders included), for tests
  // that line callers up behind a flush.
  std::size_t waitingOn(const std::string& folder) const;

 private:
  struct Folder {
    std::uint64_t started = 0;   // flushes begun
    std::uint64_t finished = 0;  // flushes ended: the latest one's outcome is in outcome
    bool running = false;
    platform::FsError outcome = platform::FsError::none;
    std::size_t waiting = 0;
    std::condition_variable changed;
  };

  Flush flush_;
  mutable std::mutex mutex_;
  // An entry lives while somebody waits on its folder.
  std::unordered_map<std::string, std::unique_ptr<Folder>> folders_;
};

}  // namespace quillbox::attachments
