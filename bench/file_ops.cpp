// The bare file operations an upload stands on, measured on one disk: how many files of one size
// a few threads can store per second in each way. The upload benchmarks report the service as a
// fraction of these limits.
//
//   bench_file_ops FOLDER PATTERN BYTES THREADS SECONDS
//
// prints "PATTERN BYTES THREADS FILES_PER_SECOND". FOLDER must exist; the files go to
// FOLDER/files (and FOLDER/stage for the patterns that stage across folders), which are left
// behind for the caller to remove. Every thread writes into the same folder, as concurrent
// uploads of one user and session do. The patterns:
//
//   stage-same-replace    write a new staged file in the folder, rename it over one of 2 names
//   stage-across-replace  the same with the staged file in another folder
//   truncate-in-place     open one of 2 names with truncation and write it (torn on failure)
//   stage-same-new        write a staged file in the folder, rename it to a name never used
//   stage-across-new      the same with the staged file in another folder
//   create-new            create a name never used and write it in place
//   stage-same-exchange   stage in the folder, swap it with one of 2 names (a Linux renameat2
//                         exchange), then remove the staged name, which now holds the old file
//   stage-same-replace-early  stage-same-replace, starting the staged file's write-out to disk
//                         (sync_file_range, not waiting) before the rename
//   flush-each-new        stage-same-new made durable one upload at a time: the staged file's
//                         data flushed (fdatasync) before the rename, the folder (fsync) after
//   flush-each-replace    the same over one of 2 names
// stage-same-exchange and stage-same-replace-early are for reference only (see bench/README.md);
// the flush-each patterns are what durable mode is measured against.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

enum class Stage { none, sameFolder, otherFolder, exchange, startWriteback };

struct Pattern {
  std::string_view name;
  Stage stage;
  bool newNames;
  bool flushEach = false;
};

constexpr Pattern kPatterns[] = {
    {"stage-same-replace", Stage::sameFolder, false},
    {"stage-same-exchange", Stage::exchange, false},
    {"stage-same-replace-early", Stage::startWriteback, false},
    {"stage-across-replace", Stage::otherFolder, false},
    {"truncate-in-place", Stage::none, false},
    {"stage-same-new", Stage::sameFolder, true},
    {"stage-across-new", Stage::otherFolder, true},
    {"create-new", Stage::none, true},
    {"flush-each-new", Stage::sameFolder, true, true},
    {"flush-each-replace", Stage::sameFolder, false, true},
};

[[noreturn]] void fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

void writeAll(int fd, const std::string& bytes, const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) fail("write " + path);
    done += static_cast<std::size_t>(n);
  }
}

// One stored file, the way the pattern stores it; serial makes names unique per thread.
void storeOne(const Pattern& pattern, const std::string& files, const std::string& stage,
              int thread, unsigned long serial, const std::string& content) {
  const std::string tag = std::to_string(thread) + "-" + std::to_string(serial);
  const std::string finalPath =
      files + "/" +
      (pattern.newNames ? "new-" + tag + ".bin" : "name" + std::to_string(serial % 2));
  if (pattern.stage == Stage::none) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (pattern.newNames ? O_EXCL : O_TRUNC);
    int fd = ::open(finalPath.c_str(), flags, 0666);
    if (fd < 0) fail("open " + finalPath);
    writeAll(fd, content, finalPath);
    if (::close(fd) != 0) fail("close " + finalPath);
    return;
  }
  const std::string stagedPath =
      (pattern.stage == Stage::otherFolder ? stage : files) + "/ staged-" + tag;
  int fd = ::open(stagedPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fail("open " + stagedPath);
  writeAll(fd, content, stagedPath);
  if (pattern.stage == Stage::startWriteback &&
      ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
    fail("sync_file_range " + stagedPath);
  }
  if (pattern.flushEach && ::fdatasync(fd) != 0) fail("fdatasync " + stagedPath);
  if (::close(fd) != 0) fail("close " + stagedPath);
  if (pattern.stage == Stage::exchange) {
    if (::renameat2(AT_FDCWD, stagedPath.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_EXCHANGE) ==
        0) {
      if (::unlink(stagedPath.c_str()) != 0) fail("unlink " + stagedPath);
      return;
    }
    if (errno != ENOENT) fail("exchange " + finalPath);
  }
  if (::rename(stagedPath.c_str(), finalPath.c_str()) != 0) fail("rename " + finalPath);
  if (pattern.flushEach) {
    int folder = ::open(files.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || ::fsync(folder) != 0) fail("fsync " + files);
    ::close(folder);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s FOLDER PATTERN BYTES THREADS SECONDS\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const Pattern* pattern = nullptr;
  for (const Pattern& p : kPatterns)
    if (p.name == argv[2]) pattern = &p;
  if (pattern == nullptr) {
    std::fprintf(stderr, "unknown pattern %s\n", argv[2]);
    return 2;
  }
  const std::size_t bytes = std::strtoul(argv[3], nullptr, 10);
  const int threads = std::atoi(argv[4]);
  const double seconds = std::atof(argv[5]);

  const std::string files = folder + "/files";
  const std::string stage = folder + "/stage";
  for (const std::string& dir : {files, stage})
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir " + dir);
  std::string content(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i)
    content[i] = static_cast<char>('a' + i * 7 % 26);

  std::atomic<bool> running = true;
  std::atomic<unsigned long> stored = 0;
  std::vector<std::thread> workers;
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      unsigned long serial = 0;
      while (running.load(std::memory_order_relaxed))
        storeOne(*pattern, files, stage, t, serial++, content);
      stored += serial;
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  running = false;
  for (std::thread& worker : workers)
    worker.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s %zu %d %.0f\n", argv[2], bytes, threads, static_cast<double>(stored) / elapsed);
  return 0;
}
