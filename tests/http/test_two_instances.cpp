// Two instances serving one working directory, as behind a load balancer: each sees what the
// other wrote, and concurrent writers of one name never leave a mixed file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/attachment_requests.hpp"
#include "support/raw_http.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

const std::string kIndex = "<!doctype html><title>shared</title>\n";

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string folderQuery(const std::string& prop) {
  return R"({"id":"team","session":"s-1","prop":")" + prop + R"("})";
}

std::string deleteQuery(const std::string& prop, const std::string& name) {
  return R"({"id":"team","session":"s-1","prop":")" + prop + R"(","filename":")" + name + R"("})";
}

// Regular files directly in folder, by name; empty when it does not exist.
std::set<std::string> filesIn(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    if (entry.is_regular_file()) names.insert(entry.path().filename().string());
  }
  return names;
}

class TwoInstances : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("static/index.html", kIndex);
    for (auto& instance : instances_)
      instance = std::make_unique<ServerProcess>(dir_.path());
  }
  HttpResponse send(int instance, const std::string& request) {
    return exchange(instances_[instance]->port(), request);
  }
  fs::path at(const std::string& relative) const { return dir_.path() / relative; }

  TempDir dir_;
  std::unique_ptr<ServerProcess> instances_[2];
};

TEST_F(TwoInstances, EachSeesTheOthersWrites) {
  for (int instance : {0, 1})
    EXPECT_EQ(send(instance, "GET /sessions/team HTTP/1.1\r\nHost: t\r\n\r\n").body, kIndex);

  EXPECT_EQ(send(0, uploadRequest("team", "s-1", "", {{"a.txt", "first"}})).status, 200);
  EXPECT_EQ(send(1, jsonPostRequest("/loadattachments", folderQuery(""))).body, R"(["a.txt"])");

  // The later upload of a name replaces the file as a whole, whichever instance took it.
  EXPECT_EQ(send(1, uploadRequest("team", "s-1", "", {{"a.txt", "second, longer"}})).status, 200);
  EXPECT_EQ(readText(at("docs/team/s-1/a.txt")), "second, longer");
  EXPECT_EQ(send(0, jsonPostRequest("/loadattachments", folderQuery(""))).body, R"(["a.txt"])");

  EXPECT_EQ(send(1, jsonPostRequest("/deleteattachment", deleteQuery("", "a.txt"))).body,
            R"({"deleted":true,"file":"a.txt","ok":true})");
  EXPECT_EQ(send(0, jsonPostRequest("/deleteattachment", deleteQuery("", "a.txt"))).body,
            R"({"deleted":false,"file":"a.txt","ok":true})");
  EXPECT_EQ(send(0, jsonPostRequest("/loadattachments", folderQuery(""))).body, "[]");
}

TEST_F(TwoInstances, StartingOneKeepsTheOthersUploadInFlight) {
  // A staged file that is seconds old may be an upload the running instance has not renamed yet.
  dir_.write("docs/u1/s1/ staged-0123456789abcdef", "partial");
  ServerProcess restarted(dir_.path());
  EXPECT_EQ(exchange(restarted.port(), "GET /health HTTP/1.1\r\nHost: t\r\n\r\n").status, 200);
  // The sweep runs in the background: give it the time to reach the folder.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(fs::exists(at("docs/u1/s1/ staged-0123456789abcdef")));
}

// What the concurrent clients did: every complete content sent for each stored path.
struct Sent {
  std::mutex lock;
  std::map<std::string, std::set<std::string>> contents;
};

const std::vector<std::string> kNames = {"a.txt", "b.txt", "c.bin"};
const std::vector<std::string> kProps = {"", "p1"};

bool isSortedNameList(const json::value& value) {
  if (!value.is_array()) return false;
  std::string previous;
  for (const json::value& item : value.as_array()) {
    if (!item.is_string()) return false;
    std::string name(item.as_string());
    if (std::find(kNames.begin(), kNames.end(), name) == kNames.end()) return false;
    if (!previous.empty() && !(previous < name)) return false;
    previous = name;
  }
  return true;
}

void expectJsonReply(const HttpResponse& response, json::value& parsed) {
  EXPECT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.header("Content-Type"), "application/json");
  boost::system::error_code error;
  parsed = json::parse(response.body, error);
  EXPECT_FALSE(error) << response.body;
}

// One client: a fixed, seeded mix of uploads, listings and deletions of the shared names,
// alternating between the instances.
void runClient(int client, int requests, const int ports[2], Sent& sent) {
  std::minstd_rand random(static_cast<unsigned>(client + 1));
  for (int i = 0; i < requests; ++i) {
    const int port = ports[(client + i) % 2];
    const std::string& name = kNames[random() % kNames.size()];
    const std::string& prop = kProps[random() % kProps.size()];
    const unsigned op = random() % 4;
    json::value reply;
    if (op <= 1) {
      // Sizes differ between writers, so a mix of two uploads cannot pass for either.
      std::string tag = "client " + std::to_string(client) + " request " + std::to_string(i) + ";";
      std::string content;
      const std::size_t size = 1024 + random() % (256 * 1024);
      while (content.size() < size)
        content += tag;
      {
        std::lock_guard guard(sent.lock);
        sent.contents[prop + "/" + name].insert(content);
      }
      HttpResponse response =
          testing::exchange(port, uploadRequest("team", "s-1", prop, {{name, content}}));
      expectJsonReply(response, reply);
      EXPECT_EQ(response.body, R"({"files":[")" + name + R"("],"ok":true})");
    } else if (op == 2) {
      if (i % 2 == 0) {
        expectJsonReply(
            testing::exchange(port, jsonPostRequest("/loadattachments", folderQuery(prop))), reply);
        EXPECT_TRUE(isSortedNameList(reply)) << json::serialize(reply);
      } else {
        expectJsonReply(
            testing::exchange(port, jsonPostRequest("/loadattachmentslist", folderQuery(""))),
            reply);
        ASSERT_TRUE(reply.is_object()) << json::serialize(reply);
        for (const auto& member : reply.as_object()) {
          EXPECT_EQ(member.key(), "p1");
          EXPECT_TRUE(isSortedNameList(member.value())) << json::serialize(reply);
        }
      }
    } else {
      expectJsonReply(
          testing::exchange(port, jsonPostRequest("/deleteattachment", deleteQuery(prop, name))),
          reply);
      ASSERT_TRUE(reply.is_object()) << json::serialize(reply);
      const json::object& object = reply.as_object();
      EXPECT_EQ(object.size(), 3u);
      EXPECT_TRUE(object.contains("deleted") && object.at("deleted").is_bool());
      EXPECT_EQ(object.contains("file") ? object.at("file") : json::value(), json::value(name));
      EXPECT_EQ(object.contains("ok") ? object.at("ok") : json::value(), json::value(true));
    }
  }
}

TEST_F(TwoInstances, ConcurrentClientsThroughBoth) {
  const int ports[2] = {instances_[0]->port(), instances_[1]->port()};
  Sent sent;
  std::vector<std::thread> clients;
  for (int client = 0; client < 8; ++client) {
    clients.emplace_back([&, client] {
      try {
        runClient(client, 40, ports, sent);
      } catch (const std::exception& failure) {
        ADD_FAILURE() << "client " << client << ": " << failure.what();
      }
    });
  }
  // Meanwhile a reader of the stored files, as a backup job or a file server would read them:
  // whatever it opens is one whole upload, never a file still being written.
  std::atomic<bool> done = false;
  int partialReads = 0;
  std::string firstPartial;
  std::thread reader([&] {
    for (int round = 0; round < 2000 && !done; ++round) {
      for (const std::string& prop : kProps) {
        for (const std::string& name : kNames) {
          std::ifstream in(at("docs/team/s-1") / prop / name, std::ios::binary);
          if (!in) continue;
          std::ostringstream content;
          content << in.rdbuf();
          std::lock_guard guard(sent.lock);
          if (sent.contents[prop + "/" + name].count(content.str()) == 0 && partialReads++ == 0)
            firstPartial =
                prop + "/" + name + ", " + std::to_string(content.str().size()) + " bytes";
        }
      }
    }
  });
  for (std::thread& client : clients)
    client.join();
  done = true;
  reader.join();
  EXPECT_EQ(partialReads, 0) << "first: " << firstPartial;

  for (const std::string& prop : kProps) {
    const fs::path folder = at("docs/team/s-1") / prop;
    std::set<std::string> onDisk = filesIn(folder);
    json::array expected;
    for (const std::string& name : onDisk) {
      // Whole files only: each stored file is byte for byte one of the uploads of its name.
      std::string key = prop + "/" + name;
      EXPECT_EQ(sent.contents[key].count(readText(folder / name)), 1u) << key;
      expected.emplace_back(name);
    }
    // Once writes stop, both instances list what the disk holds.
    for (int instance : {0, 1}) {
      HttpResponse listing = send(instance, jsonPostRequest("/loadattachments", folderQuery(prop)));
      EXPECT_EQ(listing.body, json::serialize(expected)) << "instance " << instance;
    }
  }
  EXPECT_EQ(send(0, jsonPostRequest("/loadattachmentslist", folderQuery(""))).body,
            send(1, jsonPostRequest("/loadattachmentslist", folderQuery(""))).body);
  // Every upload finished, so no staged file may be left over.
  for (const auto& entry : fs::recursive_directory_iterator(at("docs")))
    EXPECT_FALSE(entry.path().filename().string().starts_with(' ')) << entry.path();
}

}  // namespace
}  // namespace quillbox::testing
