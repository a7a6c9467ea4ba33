// Compression bombs in every body the service decodes, and the decoded-size limit at its edge:
// refused in bounded time and memory.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>
#include "support/attachment_requests.hpp"
#include "support/compression.hpp"
#include "support/hostile_server.hpp"
#include "support/process_stats.hpp"
#include "support/target_mode.hpp"

namespace quillbox::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

// A gzip member that decodes to prefix, mebibytes MiB of filler, then suffix. The filler is
// compressed once, after a full flush, so that its block can simply be repeated: a bomb of a
// gibibyte costs a few milliseconds to make and never exists decoded here.
std::string gzipBomb(const std::string& prefix, std::size_t mebibytes, char filler,
                     const std::string& suffix) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  auto deflated = [&](const std::string& data, int flush) {
    std::string out(deflateBound(&stream, data.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, flush);
    out.resize(out.size() - stream.avail_out);
    return out;
  };
  const std::string block(1 << 20, filler);
  std::string out = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03"s;
  out += deflated(prefix, Z_FULL_FLUSH);
  const std::string blockDeflated = deflated(block, Z_FULL_FLUSH);
  for (std::size_t i = 0; i < mebibytes; ++i)
    out += blockDeflated;
  out += deflated(suffix, Z_FINISH);
  deflateEnd(&stream);

  auto crcOf = [](const std::string& data) {
    return crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  };
  uLong crc = crcOf(prefix);
  const uLong blockCrc = crcOf(block);
  for (std::size_t i = 0; i < mebibytes; ++i)
    crc = crc32_combine(crc, blockCrc, static_cast<z_off_t>(block.size()));
  crc = crc32_combine(crc, crcOf(suffix), static_cast<z_off_t>(suffix.size()));
  const std::uint64_t size = prefix.size() + mebibytes * block.size() + suffix.size();
  for (std::uint64_t value : {std::uint64_t{crc}, size}) {
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
  return out;
}

// 256 MiB of zero bytes, made by the packaged brotli encoder (quality 11, window 24).
std::string brotliBomb() {
  static const unsigned char kBytes[] = {
      0xcf, 0xff, 0xff, 0x7f, 0xf8, 0x27, 0x00, 0xe2, 0xb1, 0x40, 0x20, 0xf7, 0xfe, 0x9f, 0xff,
      0xff, 0xff, 0xf0, 0x4f, 0x00, 0xc4, 0x61, 0x01, 0x80, 0xee, 0xfd, 0x3f, 0xff, 0xff, 0xff,
      0xe1, 0x9f, 0x00, 0x88, 0xc3, 0x22, 0x00, 0xdd, 0xfb, 0x7f, 0xfe, 0xff, 0xff, 0xc3, 0x3f,
      0x01, 0x10, 0x87, 0x05, 0x00, 0xba, 0xf7, 0xff, 0xfc, 0xff, 0xff, 0x87, 0x7f, 0x02, 0x20,
      0x0e, 0x0b, 0x00, 0x74, 0xef, 0xff, 0xf9, 0xff, 0xff, 0x0f, 0xff, 0x04, 0x40, 0x1c, 0x16,
      0x00, 0xe8, 0xde, 0xff, 0xf3, 0xff, 0xff, 0x1f, 0xfe, 0x09, 0x80, 0x38, 0x2c, 0x00, 0xd0,
      0xbd, 0xff, 0xe7, 0xff, 0xff, 0x3f, 0xfc, 0x13, 0x00, 0x71, 0x58, 0x00, 0xa0, 0x7b, 0xff,
      0xcf, 0xff, 0xff, 0x7f, 0xf8, 0x27, 0x00, 0xe2, 0xb0, 0x00, 0x40, 0xf7, 0xfe, 0x9f, 0xff,
      0xff, 0xff, 0xf0, 0x4f, 0x00, 0xc4, 0x61, 0x01, 0x80, 0xee, 0xfd, 0x3f, 0xff, 0xff, 0xff,
      0xe1, 0x9f, 0x00, 0x88, 0xc3, 0x02, 0x00, 0xdd, 0xfb, 0x7f, 0xfe, 0xff, 0xff, 0xc3, 0x3f,
      0x01, 0x10, 0x87, 0x05, 0x00, 0xba, 0xf7, 0xff, 0xfc, 0xff, 0xff, 0x87, 0x7f, 0x02, 0x20,
      0x0e, 0x0b, 0x00, 0x74, 0xef, 0xff, 0xf9, 0xff, 0xff, 0x0f, 0xff, 0x04, 0x40, 0x1c, 0x16,
      0x00, 0xe8, 0xde, 0xff, 0xf3, 0xff, 0xff, 0x1f, 0xfe, 0x09, 0x80, 0x38, 0x2c, 0x00, 0xd0,
      0xbd, 0xff, 0xcf, 0xff, 0xff, 0x7f, 0xfc, 0x13, 0x00, 0x71, 0x58, 0x00, 0xa0, 0x7b, 0xff,
      0x0f,
  };
  return std::string(reinterpret_cast<const char*>(kBytes), sizeof kBytes);
}

// --- compression bombs ----------------------------------------------------------------------

struct BombCase {
  const char* name;
  std::string target;
  std::string contentType;
  std::string encoding;
  std::string (*body)();  // made when the case runs, not when the cases are listed
  int status;
  std::string reply;
};

void PrintTo(const BombCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr std::size_t kGibibyte = 1024;  // in MiB

std::string multipartBomb() {
  const std::string open = "--" + formBoundary() + "\r\nContent-Disposition: form-data; name=";
  return gzipBomb(open + "\"user\"\r\n\r\nbomb\r\n" + open + "\"session\"\r\n\r\ns1\r\n" + open +
                      "\"documents\"; filename=\"zeros.bin\"\r\n\r\n",
                  kGibibyte, '\0', "\r\n--" + formBoundary() + "--\r\n");
}

std::vector<BombCase> bombCases() {
  const std::string list = "/loadattachments?id=alice&session=s1";
  // An unreadable body fills nothing, so the fields come from the query string.
  const std::string fromQuery = R"(["marker.txt"])";
  const std::string multipart = uploadContentType();
  return {
      {"json_gzip", list, "application/json", "gzip",
       [] { return gzipBomb(R"({"id":")", kGibibyte, 'a', R"(","session":"s1"})"); }, 200,
       fromQuery},
      // Each layer alone is small; the inner one is the bomb.
      {"json_gzip_in_gzip", list, "application/json", "gzip, gzip",
       [] { return gzipOf(gzipBomb("{", kGibibyte, ' ', "}")); }, 200, fromQuery},
      {"json_brotli", list, "application/json", "br", brotliBomb, 200, fromQuery},
      {"xml_gzip", list, "text/xml", "gzip",
       [] { return gzipBomb("<r><ID>", kGibibyte, 'a', "</ID><Session>s1</Session></r>"); }, 200,
       fromQuery},
      {"xml_brotli", list, "application/xml", "br", brotliBomb, 200, fromQuery},
      {"multipart_gzip", "/upload", multipart, "gzip", multipartBomb, 400,
       "invalid multipart form"},
      {"multipart_brotli", "/upload", multipart, "br", brotliBomb, 400, "invalid multipart form"},
  };
}

class Bombs : public HostileInput, public ::testing::WithParamInterface<BombCase> {};

TEST_P(Bombs, AreRefusedInBoundedTimeAndMemory) {
  const BombCase& c = GetParam();
  const std::string body = c.body();
  ASSERT_LE(body.size(), kBodyLimit);
  auto start = std::chrono::steady_clock::now();
  HttpResponse r =
      send(postRequest(c.target, c.contentType, body, "Content-Encoding: " + c.encoding + "\r\n"));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, c.status) << r.body;
  EXPECT_EQ(r.body, c.reply);
  EXPECT_LT(took, 10s);
  EXPECT_FALSE(fs::exists(root() / "docs/bomb")) << "a bomb's form was used";
  expectPeakBounded();
}

INSTANTIATE_TEST_SUITE_P(Kinds, Bombs, ::testing::ValuesIn(bombCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileInput, TheBombsAreWhatTheyClaim) {
  // A small one decodes to exactly its parts, so the big ones are well-formed too ...
  // (checked with zlib and the brotli library themselves, not the service's decoder).
  const std::string small = gzipBomb("<", 3, 'z', ">");
  EXPECT_EQ(gunzippedSize(small, 8u << 20), (3u << 20) + 2);
  // ... and every bomb decodes to more than the server may hold.
  for (const BombCase& c : bombCases()) {
    if (c.encoding == "gzip, gzip") continue;  // its outer layer is small on purpose
    std::optional<std::size_t> size = c.encoding == "br" ? unbrotliSize(c.body(), kDecodedLimit)
                                                         : gunzippedSize(c.body(), kDecodedLimit);
    EXPECT_EQ(size, kDecodedLimit + 1) << c.name;
  }
}

std::string brotliOf(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  std::size_t size = out.size();
  EXPECT_EQ(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                  reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                  reinterpret_cast<std::uint8_t*>(out.data())),
            BROTLI_TRUE);
  out.resize(size);
  return out;
}

// A JSON body that decodes to exactly the limit is read; one byte more makes it unreadable, so
// its fields are missing. In each coding.
TEST_F(HostileInput, ADecodedBodyOfExactlyTheLimitIsReadAndOneByteMoreIsNot) {
  const std::string head = R"({"id":"alice","session":"s1","pad":")";
  const std::string tail = R"("})";
  struct Coding {
    const char* name;
    std::string (*encode)(std::string_view);
  };
  for (const Coding& coding :
       {Coding{"gzip", gzipOf}, Coding{"deflate", zlibOf}, Coding{"br", brotliOf}}) {
    for (std::size_t size : {kDecodedLimit, kDecodedLimit + 1}) {
      std::string json = head + std::string(size - head.size() - tail.size(), 'p') + tail;
      ASSERT_EQ(json.size(), size);
      std::string body = coding.encode(json);
      ASSERT_LE(body.size(), kBodyLimit);
      HttpResponse r = send(postRequest("/loadattachments", "application/json", body,
                                        std::string("Content-Encoding: ") + coding.name + "\r\n"));
      if (size == kDecodedLimit) {
        EXPECT_EQ(r.status, 200) << coding.name << ": " << r.body;
        EXPECT_EQ(r.body, R"(["marker.txt"])") << coding.name;
      } else {
        EXPECT_EQ(r.status, 400) << coding.name;
        EXPECT_EQ(r.body, "missing field: id") << coding.name;
      }
    }
  }
}

TEST_F(HostileInput, BombsSentTogetherStayWithinTheMemoryBound) {
  const std::string bomb =
      postRequest("/loadattachments?id=alice&session=s1", "application/json",
                  gzipBomb("[", kGibibyte, ' ', "]"), "Content-Encoding: gzip\r\n");
  std::vector<std::thread> clients;
  std::vector<int> statuses(4);
  for (int i = 0; i < 4; ++i)
    clients.emplace_back([&, i] { statuses[i] = send(bomb).status; });
  for (std::thread& client : clients)
    client.join();
  for (int status : statuses)
    EXPECT_EQ(status, 200);
  expectPeakBounded();
}

TEST_F(HostileInput, BombsOneAfterAnotherDoNotPileUp) {
  if (!processStatsAvailable()) GTEST_SKIP() << kNeedsProc;
  if (!procDescribesTheService()) GTEST_SKIP() << kProcIsWine;
  // A server of its own, so that its peak memory is this test's alone.
  TempDir dir;
  dir.write("docs/alice/s1/marker.txt", "m");
  ServerProcess server(dir.path());
  // Connections go round the event loops, so each loop's memory sees several bombs in turn.
  std::size_t threads = 0;
  for (const auto& task :
       fs::directory_iterator("/proc/" + std::to_string(server.pid()) + "/task")) {
    (void)task;
    ++threads;
  }
  const std::string bomb =
      postRequest("/loadattachments?id=alice&session=s1", "application/json",
                  gzipBomb(R"({"id":")", kGibibyte, 'a', R"("})"), "Content-Encoding: gzip\r\n");
  for (std::size_t i = 0; i < 4 * threads; ++i)
    ASSERT_EQ(exchange(server.port(), bomb).status, 200) << i;
  std::size_t peak = peakResidentKiB(server.pid());
  if (!targetIsThreadSanitized()) {
    EXPECT_LT(peak, kPeakBoundKiB)
        << "peak resident memory " << peak / 1024 << " MiB after " << 4 * threads << " bombs";
  }
  std::cout << "[ figures  ] " << 4 * threads << " bombs in turn: peak " << peak / 1024
            << " MiB, resident after " << residentKiB(server.pid()) / 1024 << " MiB\n";
}

}  // namespace
}  // namespace quillbox::testing
