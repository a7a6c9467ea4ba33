#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/open_file.hpp"

namespace quillbox::attachments {

// The largest stored file that a download reads whole before its head where open files can
// vanish: the largest that a plain upload can store.
inline constexpr std::uint64_t kWholeReadLimit = 4 * 1024 * 1024;
// The bytes that such reads may hold at once, over all downloads of the process.
inline constexpr std::uint64_t kWholeReadBudget = 64 * 1024 * 1024;
// How often a download opens a name whose file vanishes while it is read, the first time
// included. While another client renames a new version over the name, opening it can fail with
// ESTALE or ENOENT a few times in a row (seen on GlusterFS); a name that is really gone costs
// this many lookups before its 404.
inline constexpr int kVersionAttempts = 8;

// A cap on the bytes that whole reads hold at once. Copies share one count.
class ReadBudget {
 public:
  explicit ReadBudget(std::uint64_t cap);

  // Room for bytes more, given back when the last copy of the result goes; nullptr when the
  // cap does not leave that much.
  std::shared_ptr<const void> reserve(std::uint64_t bytes) const;
  std::uint64_t held() const { return state_->held.load(); }

 private:
  struct State {
    explicit State(std::uint64_t c) : cap(c) {}
    const std::uint64_t cap;
    std::atomic<std::uint64_t> held{0};
  };
  std::shared_ptr<State> state_;
};

// The file a stored name leads to now, as a download reaches it (tests put a stand-in here).
class VersionSource {
 public:
  virtual ~VersionSource() = default;
  // Opens the name's file anew, in place of the one held; notFound when the name has none.
  virtual platform::FsError open(platform::FileStatus& status) = 0;
  // Reads from the file opened last, as OpenFile::readAt does.
  virtual std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t count,
                             platform::FsError& error) const = 0;
};

struct VersionPlan {
  int attempts = 1;                    // openings of the name at most, the first included
  const ReadBudget* budget = nullptr;  // whole reads take their room from it; none without
  // Whether the opened version is to be read whole (not for HEAD, a 304 or a large file).
  std::function<bool(const platform::FileStatus&)> wantsBytes;
};

enum class VersionOutcome {
  opened,  // status is the open file's; its bytes are to be streamed from it
  read,    // bytes hold the whole file as status describes it
  gone,    // the name has no file
  failed,  // a file that cannot be read
};

struct OpenedVersion {
  VersionOutcome outcome = VersionOutcome::failed;
  platform::FileStatus status;
  std::shared_ptr<const std::string> bytes;  // for read; holds its room in the budget
};

// Opens the name through source and, when the plan wants it and the budget has room, reads the
// file whole. A file that vanishes meanwhile (the name not found, the file gone under its
// handle, fewer bytes than its size) is opened again by name, up to the plan's
// attempts, so that the result is always one whole version of the file: a reader on a network
// file system may see a file replaced through another client vanish at any point.
OpenedVersion openVersion(VersionSource& source, const VersionPlan& plan);

}  // namespace quillbox::attachments
