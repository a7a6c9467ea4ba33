// The server under load and when things go wrong around it: thousands of idle connections held
// open, slow clients, clients that vanish mid-request and mid-response, racing uploads and
// deletions, the process killed mid-upload, and a full disk. After each, the server still answers
// and gives back the descriptors and most of the memory the load took. Every test talks only to
// 127.0.0.1 and is bounded in count and time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/attachment_requests.hpp"
#include "support/process_stats.hpp"
#include "support/raw_http.hpp"
#include "support/required_tests.hpp"
#include "support/sanitizer.hpp"
#include "support/server_process.hpp"
#include "support/small_disk_server.hpp"
#include "support/target_mode.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kHealth = "GET /health HTTP/1.1\r\n\r\n";

// Memory a small load may leave resident once it is over: the allocator keeps some of what it
// was given. After a big load it keeps more, so there the test repeats the load and requires the
// second round to need no more than the first: a leak per connection or request would grow.
constexpr std::size_t kRetainedBoundKiB = 64 * 1024;
constexpr std::size_t kRoundGrowthBoundKiB = 16 * 1024;

bool residentBoundsHold() {
  return !kAddressSanitizer && !targetIsThreadSanitized();
}

std::string uploadOf(const std::string& user, const std::string& prop,
                     const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<UploadFile> uploads;
  for (const auto& [name, content] : files)
    uploads.push_back({name, content});
  return uploadRequest(user, "s1", prop, uploads);
}

std::string deletionOf(const std::string& user, const std::string& prop, const std::string& name) {
  return postRequest(
      "/deleteattachment?id=" + user + "&session=s1&prop=" + prop + "&filename=" + name, "", "");
}

// Content that tells what it is: "<tag:size>" repeated up to size bytes, so that a file on disk
// shows at once whether it is one whole uploaded version.
std::string versionOf(const std::string& tag, std::size_t size) {
  const std::string unit = "<" + tag + ":" + std::to_string(size) + ">";
  std::string content;
  content.reserve(size + unit.size());
  while (content.size() < size)
    content += unit;
  content.resize(size);
  return content;
}

bool isWholeVersion(const std::string& content) {
  if (content.empty() || content[0] != '<') return false;
  std::size_t colon = content.find(':');
  std::size_t close = content.find('>');
  if (colon == std::string::npos || close == std::string::npos || colon > close) return false;
  std::size_t size = std::stoul(content.substr(colon + 1, close - colon - 1));
  return content == versionOf(content.substr(1, colon - 1), size);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool isJson(const std::string& text) {
  boost::system::error_code error;
  boost::json::parse(text, error);
  return !error;
}

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (!entry.is_directory()) names.insert(entry.path().filename().string());
  }
  return names;
}

// The staged files (names that begin with a space) anywhere below root, as paths relative to it.
std::set<std::string> stagedBelow(const fs::path& root) {
  std::set<std::string> staged;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().filename().string().starts_with(' ')) {
      // Lexically: the server's sweep may remove the file while it is being listed.
      staged.insert(it->path().lexically_relative(root).string());
    }
  }
  return staged;
}

// A server in a fresh folder, with what the load tests measure it by.
class LoadedServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!processStatsAvailable()) GTEST_SKIP() << kNeedsProc;
  }
  void start() {
    server_ = std::make_unique<ServerProcess>(dir_.path());
    // Each event loop opens its own descriptors with its first connection: warm them all up.
    for (int i = 0; i < 64; ++i)
      exchange(port(), kHealth);
    if (!procDescribesTheService()) return;
    baselineDescriptors_ = settledCount([this] { return openDescriptors(server_->pid()); });
    baselineResidentKiB_ = residentKiB(server_->pid());
  }

  int port() const { return server_->port(); }
  fs::path at(const std::string& relative) const { return dir_.path() / relative; }

  // After a load: the server answers, holds no more descriptors than before (the open-file
  // caches let go of theirs within 15 seconds), and keeps at most retainedKiB more memory than
  // before. Returns the memory resident now.
  std::size_t expectReleased(const std::string& load, std::size_t retainedKiB = kRetainedBoundKiB) {
    EXPECT_EQ(exchange(port(), kHealth).body, "ok") << load;
    if (!procDescribesTheService()) {
      std::cout << "[ figures  ] " << load << ": not measured, " << kProcIsWine << "\n";
      return 0;
    }
    std::size_t now = countFallsTo(
        baselineDescriptors_, [this] { return openDescriptors(server_->pid()); }, 25s);
    EXPECT_LE(now, baselineDescriptors_)
        << load << ": " << now << " descriptors held, " << baselineDescriptors_ << " before";
    std::size_t resident = residentKiB(server_->pid());
    // Under AddressSanitizer freed memory waits in its quarantine, and a ThreadSanitizer build
    // holds its shadow of it, so only the figures count.
    if (residentBoundsHold()) {
      EXPECT_LT(resident, baselineResidentKiB_ + retainedKiB)
          << load << ": " << resident / 1024 << " MiB resident, " << baselineResidentKiB_ / 1024
          << " MiB before";
    }
    std::cout << "[ figures  ] " << load << ": resident " << baselineResidentKiB_ / 1024
              << " MiB before, " << resident / 1024 << " MiB after, peak "
              << peakResidentKiB(server_->pid()) / 1024 << " MiB\n";
    return resident;
  }

  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
  std::size_t baselineDescriptors_ = 0;
  std::size_t baselineResidentKiB_ = 0;
};

// --- many connections ----------------------------------------------------------------------

TEST_F(LoadedServer, TenThousandIdleConnectionsAreHeldWhileOthersAreServed) {
  constexpr std::size_t kWanted = 10'000;
  // Each connection costs a descriptor here and one in the server, which inherits the limit.
  std::size_t limit = raiseOwnDescriptorLimit(kWanted + 1024);
  std::size_t count = std::min(kWanted, limit > 1024 ? limit - 1024 : 0);
  if (count < kWanted) {
    std::cout << "[ note     ] holding " << count << " connections, not " << kWanted
              << ": the descriptor limit is " << limit << "\n";
  }
  ASSERT_GE(count, 100u) << "the descriptor limit " << limit << " leaves too few connections";
  start();

  std::size_t firstRound = 0;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<RawConnection>> held;
    held.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
      held.push_back(std::make_unique<RawConnection>(port()));
    // Each one is served once and then stays open, idle.
    for (auto& connection : held)
      connection->send(kHealth);
    std::size_t answered = 0;
    for (auto& connection : held)
      answered += connection->readResponse().body == "ok" ? 1 : 0;
    EXPECT_EQ(answered, count);
    if (procDescribesTheService()) {
      EXPECT_GE(openDescriptors(server_->pid()), baselineDescriptors_ + count);
    }

    // While they are held, new clients are answered, uploads included.
    for (int i = 0; i < 100; ++i)
      EXPECT_EQ(exchange(port(), kHealth).body, "ok");
    for (int i = 0; i < 20; ++i) {
      HttpResponse r = exchange(
          port(), uploadOf("held", "", {{"f" + std::to_string(i), versionOf("held", 4096)}}));
      EXPECT_EQ(r.status, 200) << r.body;
    }
    // And the held ones are still there to be used again.
    held.front()->send(kHealth);
    held.back()->send(kHealth);
    EXPECT_EQ(held.front()->readResponse().body, "ok");
    EXPECT_EQ(held.back()->readResponse().body, "ok");
    held.clear();
    // Each connection's buffers stay with the allocator for the next ones (about 8 KiB each).
    std::size_t resident = expectReleased(
        std::to_string(count) + " idle connections, round " + std::to_string(round + 1),
        kRetainedBoundKiB + count * 12);
    if (round == 0) firstRound = resident;
    if (round == 1 && residentBoundsHold()) {
      EXPECT_LT(resident, firstRound + kRoundGrowthBoundKiB) << "the rounds grow";
    }
  }
  RecordProperty("connections_held", static_cast<int>(count));
}

// --- slow clients ----------------------------------------------------------------------------

TEST_F(LoadedServer, SlowClientsDelayNobodyElse) {
  start();
  constexpr int kSlow = 50;
  constexpr auto kTick = 100ms;
  const std::string slowHead = "GET /health HTTP/1.1\r\nHost: slow\r\n\r\n";
  const std::string slowUpload = uploadOf("slow", "", {{"s.txt", versionOf("slow", 600)}});
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < kSlow; ++i)
    slow.push_back(std::make_unique<RawConnection>(port(), 20s));

  // One byte of each head per tick (3.8 s in all); the uploads send 32 bytes per tick.
  std::atomic<bool> slowDone = false;
  std::thread trickle([&] {
    for (std::size_t sent = 0;; ++sent) {
      bool more = false;
      for (int i = 0; i < kSlow; ++i) {
        const std::string& request = i % 10 == 0 ? slowUpload : slowHead;
        std::size_t step = i % 10 == 0 ? 32 : 1;
        if (sent * step < request.size()) {
          slow[i]->send(request.substr(sent * step, step));
          more = true;
        }
      }
      if (!more) break;
      std::this_thread::sleep_for(kTick);
    }
    slowDone = true;
  });

  auto begin = Clock::now();
  int answered = 0;
  for (int i = 0; i < 300; ++i)
    answered += exchange(port(), kHealth).body == "ok" ? 1 : 0;
  {
    RawConnection kept(port());
    for (int i = 0; i < 100; ++i) {
      kept.send(kHealth);
      answered += kept.readResponse().body == "ok" ? 1 : 0;
    }
  }
  auto fastTook = Clock::now() - begin;
  EXPECT_EQ(answered, 400);
  EXPECT_FALSE(slowDone) << "the other clients were served only after the slow ones";
  EXPECT_LT(fastTook, 3s);

  trickle.join();
  for (int i = 0; i < kSlow; ++i) {
    HttpResponse r = slow[i]->readResponse();
    EXPECT_EQ(r.status, 200) << i << ": " << r.body;
  }
  slow.clear();
  expectReleased("slow clients");
}

// --- clients that vanish ---------------------------------------------------------------------

// Closes with a reset rather than an orderly end, as a crashed client would.
void resetClose(RawConnection& connection) {
  linger hard{1, 0};
  ::setsockopt(connection.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

TEST_F(LoadedServer, ClientsThatVanishMidRequestOrMidResponseLeaveNothingBehind) {
  dir_.write("static/index.html", "<p>entry</p>\n");
  dir_.write("static/big.bin", std::string(32 << 20, 'B'));
  fs::create_directories(at("docs/wide/s1"));
  for (int i = 0; i < 10'000; ++i)
    std::ofstream(at("docs/wide/s1/attachment-with-a-long-name-" + std::to_string(i) + ".pdf"));
  start();

  const std::string bigUpload = uploadOf("gone", "", {{"gone.bin", std::string(2 << 20, 'g')}});
  const std::string listing = postRequest("/loadattachments?id=wide&session=s1", "", "");
  auto storm = [&] {
    for (int i = 0; i < 200; ++i) {
      RawConnection c(port());
      if (i % 3 == 0) resetClose(c);
      switch (i % 6) {
        case 0: c.send("GET /health HTTP/1.1\r\nHo"); break;
        case 1: c.send(bigUpload.substr(0, bigUpload.size() / 2)); break;
        case 2:
          c.send("POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n100\r\n" +
                 std::string(100, 'x'));
          break;
        case 3:
          // Reads the start of a large file, then goes.
          c.send("GET /big.bin HTTP/1.1\r\n\r\n");
          {
            char start[65536];
            (void)::recv(c.fd(), start, sizeof start, 0);
          }
          break;
        case 4: c.send(listing); break;
        case 5: {
          std::string burst;
          for (int k = 0; k < 50; ++k)
            burst += k % 2 ? listing : "GET /big.bin HTTP/1.1\r\n\r\n";
          c.send(burst);
          break;
        }
      }
    }
  };
  for (int round = 1; round <= 2; ++round) {
    storm();
    EXPECT_FALSE(fs::exists(at("docs/gone"))) << "an upload that never arrived whole was stored";
    // The listings being built for the vanished clients took a few MiB each, on every event
    // loop at once; the allocator keeps such peaks (handing them back is up to it), so the
    // bound is on what stays, not a return to the baseline. A leak per request passes it soon.
    expectReleased("200 vanishing clients, round " + std::to_string(round), 256 * 1024);
  }
  std::set<std::string> staged = stagedBelow(at("docs"));
  EXPECT_TRUE(staged.empty()) << staged.size() << " staged files left behind";
}

// --- racing writers ------------------------------------------------------------------------

TEST_F(LoadedServer, ManyClientsRacingOnTheSameNamesNeverShowAPartFile) {
  start();
  constexpr int kClients = 24;
  constexpr int kRequests = 40;
  const std::vector<std::string> names = {"same.bin", "also.bin", "third.bin"};
  // The Windows program has no property level and no listing by property.
  const bool windows = targetIsWindows();
  const std::vector<std::string> props =
      windows ? std::vector<std::string>{""} : std::vector<std::string>{"", "p1"};
  const std::string listing = windows
                                  ? postRequest("/loadattachments?id=racer&session=s1", "", "")
                                  : postRequest("/loadattachmentslist?id=racer&session=s1", "", "");

  std::atomic<bool> running = true;
  std::atomic<int> torn = 0;
  std::atomic<int> looks = 0;
  std::thread reader([&] {
    while (running) {
      for (const std::string& prop : props) {
        for (const std::string& name : names) {
          fs::path file = at("docs/racer/s1/" + (prop.empty() ? "" : prop + "/") + name);
          std::string content = readFile(file);
          if (!content.empty() && !isWholeVersion(content)) ++torn;
          ++looks;
        }
      }
    }
  });

  std::mutex faultsLock;
  std::vector<std::string> faults;
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      RawConnection connection(port(), 30s);
      for (int i = 0; i < kRequests; ++i) {
        const std::string& name = names[(t + i) % names.size()];
        const std::string& prop = props[(t / 2 + i) % props.size()];
        std::string request;
        switch (i % 5) {
          case 0:
          case 1:
          case 2: {
            std::size_t size =
                1024 + static_cast<std::size_t>((t * 7919 + i * 104729) % 512) * 1024;
            request =
                uploadOf("racer", prop,
                         {{name, versionOf(std::to_string(t) + "." + std::to_string(i), size)}});
            break;
          }
          case 3: request = deletionOf("racer", prop, name); break;
          case 4: request = listing; break;
        }
        connection.send(request);
        HttpResponse r = connection.readResponse();
        if (r.status != 200 || !isJson(r.body)) {
          std::lock_guard<std::mutex> lock(faultsLock);
          faults.push_back(std::to_string(r.status) + " " + r.body);
        }
      }
    });
  }
  for (std::thread& client : clients)
    client.join();
  running = false;
  reader.join();

  EXPECT_TRUE(faults.empty()) << faults.size() << " bad replies, the first: " << faults.front();
  EXPECT_EQ(torn.load(), 0) << "of " << looks.load() << " looks at the files";
  for (const std::string& prop : props) {
    for (const std::string& name : names) {
      fs::path file = at("docs/racer/s1/" + (prop.empty() ? "" : prop + "/") + name);
      if (fs::exists(file)) {
        EXPECT_TRUE(isWholeVersion(readFile(file))) << file;
      }
    }
  }
  EXPECT_TRUE(stagedBelow(at("docs")).empty());
  expectReleased(std::to_string(kClients * kRequests) + " racing requests");
}

// --- the process killed ----------------------------------------------------------------------

void setAge(const fs::path& file, std::chrono::seconds age) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - age.count();
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

TEST_F(LoadedServer, KilledMidUploadItRestartsWithWholeFilesAndSweepsOldStagedOnes) {
  start();
  constexpr int kClients = 8;
  std::atomic<bool> stop = false;
  std::atomic<int> stored = 0;
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      try {
        RawConnection connection(port());
        for (int i = 0; !stop && i < 1000; ++i) {
          std::size_t size = (1u << 20) + static_cast<std::size_t>((t * 31 + i * 17) % 64) * 32768;
          connection.send(
              uploadOf("kill" + std::to_string(t % 2), "",
                       {{"doc" + std::to_string(i % 4) + ".bin",
                         versionOf(std::to_string(t) + "-" + std::to_string(i), size)}}));
          if (connection.readResponse().status == 200) ++stored;
        }
      } catch (const std::exception&) {
        // The server went away under the client.
      }
    });
  }
  ASSERT_TRUE(eventually([&] { return stored >= 40; }, 20s)) << stored.load() << " uploads";
  // Stop the process at moments until one finds an upload half-written beside its final name,
  // and kill it right there.
  const fs::path docs = at("docs");
  std::set<std::string> leftovers;
  for (int attempt = 0; attempt < 500 && leftovers.empty(); ++attempt) {
    ::kill(server_->pid(), SIGSTOP);
    int status = 0;
    ::waitpid(server_->pid(), &status, WUNTRACED);  // stopped for sure, every thread
    leftovers = stagedBelow(docs);
    if (leftovers.empty()) {
      ::kill(server_->pid(), SIGCONT);
      std::this_thread::sleep_for(std::chrono::milliseconds(attempt % 7));
    }
  }
  server_->kill();
  stop = true;
  for (std::thread& client : clients)
    client.join();
  ASSERT_FALSE(leftovers.empty()) << "no upload was ever caught half-written";

  // What the crash left behind is made to look an hour old and more; beside it, a staged file
  // of the same kind from a few minutes ago (another instance may still be writing it).
  const std::string young = *leftovers.begin() + "0";
  fs::copy_file(docs / *leftovers.begin(), docs / young);
  for (const std::string& name : leftovers)
    setAge(docs / name, std::chrono::hours(2));
  setAge(docs / young, std::chrono::minutes(10));

  server_ = std::make_unique<ServerProcess>(dir_.path());
  // The sweep runs at the lowest priority, so a busy machine (or wine) may keep it waiting.
  EXPECT_TRUE(eventually([&] { return stagedBelow(docs) == std::set<std::string>{young}; },
                         std::chrono::seconds(30)))
      << "staged files left: " << stagedBelow(docs).size();

  std::size_t files = 0;
  for (const std::string user : {"kill0", "kill1"}) {
    // Stored names only: the young staged file is still there, and no stored name is torn.
    std::set<std::string> onDisk;
    for (const std::string& name : namesIn(at("docs/" + user + "/s1")))
      if (!name.starts_with(' ')) onDisk.insert(name);
    for (const std::string& name : onDisk) {
      EXPECT_TRUE(isWholeVersion(readFile(at("docs/" + user + "/s1/" + name))))
          << user << "/" << name << " is partial";
      ++files;
    }
    // The listing shows exactly the final names: no staged file ever appears in it.
    HttpResponse r =
        exchange(port(), postRequest("/loadattachments?id=" + user + "&session=s1", "", ""));
    ASSERT_EQ(r.status, 200);
    std::set<std::string> listed;
    const boost::json::value reply = boost::json::parse(r.body);
    for (const boost::json::value& name : reply.as_array())
      listed.insert(std::string(name.as_string()));
    EXPECT_EQ(listed, onDisk) << user;
    for (const std::string& name : listed)
      EXPECT_TRUE(name.starts_with("doc") && name.ends_with(".bin")) << name;
  }
  EXPECT_GT(files, 0u);
  HttpResponse r = exchange(port(), uploadOf("kill0", "", {{"after.bin", versionOf("after", 99)}}));
  EXPECT_EQ(r.status, 200) << r.body;
  RecordProperty("uploads_before_the_kill", stored.load());
}

// --- a full disk ----------------------------------------------------------------------------

TEST(FullDisk, AnUploadThatDoesNotFitFailsAndKeepsTheEarlierVersion) {
  TempDir dir;
  dir.write("static/index.html", "<p>entry</p>\n");
  constexpr std::size_t kDisk = 1 << 20;
  std::string why;
  std::unique_ptr<SmallDiskServer> server = SmallDiskServer::start(dir.path(), kDisk, why);
  if (!server) {
    QUILLBOX_SKIP_FOR_WANT_OF
        << "no small disk can be mounted here (" << why
        << "); the write failure itself is also covered with a file-size limit in the "
           "upload tests";
  }
  const int port = server->port();
  for (int i = 0; i < 64; ++i)
    quillbox::testing::exchange(port, kHealth);
  const std::size_t descriptors = openDescriptors(server->pid());
  auto upload = [&](const std::string& name, const std::string& content) {
    return quillbox::testing::exchange(port, uploadOf("full", "", {{name, content}}));
  };

  const std::string first = versionOf("first", 600 * 1024);
  HttpResponse r = upload("a.bin", first);
  ASSERT_EQ(r.status, 200) << r.body;
  // A new version needs room beside the old one until it replaces it: there is none.
  r = upload("a.bin", versionOf("second", 600 * 1024));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "cannot save file a.bin");
  EXPECT_EQ(readFile(server->inside("docs/full/s1/a.bin")), first);
  r = upload("b.bin", versionOf("b", 600 * 1024));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "cannot save file b.bin");
  EXPECT_FALSE(fs::exists(server->inside("docs/full/s1/b.bin")));
  EXPECT_TRUE(stagedBelow(server->inside("docs")).empty()) << "a failed upload stayed staged";

  // Still serving, and what fits is stored.
  EXPECT_EQ(quillbox::testing::exchange(port, kHealth).body, "ok");
  r = upload("small.txt", versionOf("small", 10 * 1024));
  EXPECT_EQ(r.status, 200) << r.body;
  // Once space is freed, the upload that did not fit goes through.
  r = quillbox::testing::exchange(port, deletionOf("full", "", "a.bin"));
  EXPECT_EQ(r.body, R"({"deleted":true,"file":"a.bin","ok":true})");
  r = upload("b.bin", versionOf("b", 600 * 1024));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(isWholeVersion(readFile(server->inside("docs/full/s1/b.bin"))));
  EXPECT_TRUE(eventually([&] { return openDescriptors(server->pid()) <= descriptors; }));
}

}  // namespace
}  // namespace quillbox::testing
