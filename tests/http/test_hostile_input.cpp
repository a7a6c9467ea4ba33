// Hostile input over the wire: request smuggling shapes, limits at their edges, compression bombs,
// deep nesting, entity tricks, oversized and odd multipart forms, traversal in every field, and
// links that point out of the served trees. After every test the server still answers and holds
// no more descriptors than before it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <zlib.h>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <brotli/encode.h>

#include "support/compression.hpp"
#include "support/process_stats.hpp"
#include "support/raw_http.hpp"
#include "support/sanitizer.hpp"
#include "support/server_process.hpp"
#include "support/target_mode.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

// The limits the service documents, written out rather than read from its code.
constexpr std::size_t kBodyLimit = 4'194'304;
constexpr std::size_t kDecodedLimit = 16 * 1024 * 1024;
const std::string kHealth = "GET /health HTTP/1.1\r\n\r\n";
const std::string kSecret = "TOPSECRET-outside-the-served-trees";
const std::string kIndex = "<!doctype html><title>entry</title>\n";

// The most the server may ever hold resident while it is attacked. A bomb decoded whole would
// take gigabytes; AddressSanitizer's own shadow and quarantine need room beyond the plain bound,
// and a ThreadSanitizer build's shadow is no measure of the program (the bound is not checked).
constexpr std::size_t kPeakBoundKiB = (kAddressSanitizer ? 1024 : 200) * 1024;

// --- request bodies ----------------------------------------------------------------------

const std::string kBoundary = "hostile-7c1d";

// One part: its Content-Disposition parameters (or a whole raw header block) and its bytes.
struct Part {
  std::string params;
  std::string content;
  std::string rawHeaders;  // used instead of the Content-Disposition line when set
};

Part field(const std::string& name, const std::string& value) {
  return {"name=\"" + name + "\"", value, ""};
}
Part document(const std::string& filename, const std::string& content) {
  return {"name=\"documents\"; filename=\"" + filename + "\"", content, ""};
}

std::string multipartBody(const std::vector<Part>& parts) {
  std::string body;
  for (const Part& part : parts) {
    body += "--" + kBoundary + "\r\n";
    body += part.rawHeaders.empty() ? "Content-Disposition: form-data; " + part.params + "\r\n"
                                    : part.rawHeaders;
    body += "\r\n" + part.content + "\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

std::string post(const std::string& target, const std::string& contentType, const std::string& body,
                 const std::string& extraHeaders = "") {
  std::string request = "POST " + target + " HTTP/1.1\r\nHost: test\r\n";
  if (!contentType.empty()) request += "Content-Type: " + contentType + "\r\n";
  return request + extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

std::string upload(const std::vector<Part>& parts, const std::string& target = "/upload",
                   const std::string& extraHeaders = "") {
  return post(target, "multipart/form-data; boundary=" + kBoundary, multipartBody(parts),
              extraHeaders);
}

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

// --- the fixture -------------------------------------------------------------------------

constexpr const char* kNoUnixLinks =
    "Unix links are not what a Windows program meets, and wine follows them as the files they "
    "point to";

// The tree the server works in: a front end, a store with one file, and things outside both that
// must never be served, read, written or removed.
void writeTree(const TempDir& dir) {
  dir.write("static/index.html", kIndex);
  dir.write("static/app.js", "console.log('app');\n");
  dir.write("static/evil.dtd", "<!ENTITY x \"leaked\">\n");
  dir.write("secret.txt", kSecret);
  dir.write("outside/inside.txt", "reached through the operator's link\n");
  dir.write("entity.txt", "leaked");
  dir.write("evil.dtd", "<!ENTITY x \"leaked\">\n");
  dir.write("docs/alice/s1/marker.txt", "m");
  dir.write("docs/leaked/s1/proof.txt", "an entity was expanded");
  // Unix links are not what a Windows program meets: wine follows them as if they were the
  // files they point to, so the Windows run has none.
  if (targetIsWindows()) return;
  fs::create_directory_symlink("../outside", dir.path() / "static/ext");
  fs::create_symlink("loop", dir.path() / "static/loop");
  fs::create_symlink("nowhere", dir.path() / "static/dangling");
  fs::create_symlink("loop", dir.path() / "docs/alice/loop");
}

// Everything outside docs, with its content (a link by its target, never followed), so that a
// test can tell nothing there changed.
void collectOutside(const fs::path& root, const fs::path& folder,
                    std::map<std::string, std::string>& tree) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::string relative = entry.path().lexically_relative(root).generic_string();
    if (relative == "docs") continue;
    fs::file_status status = entry.symlink_status();
    if (fs::is_symlink(status)) {
      tree[relative] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_directory(status)) {
      tree[relative] = "folder";
      collectOutside(root, entry.path(), tree);
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      tree[relative].assign(std::istreambuf_iterator<char>(in), {});
    }
  }
}

std::map<std::string, std::string> outsideDocs(const fs::path& root) {
  std::map<std::string, std::string> tree;
  collectOutside(root, root, tree);
  return tree;
}

class HostileInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    writeTree(*dir_);
    server_ = new ServerProcess(dir_->path());
    if (!procDescribesTheService()) return;
    // Each event loop opens its own descriptors with its first connection: warm them all up.
    for (int i = 0; i < 64; ++i)
      exchange(port(), kHealth);
    baseline_ = settledCount(descriptors);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }

  void TearDown() override {
    EXPECT_EQ(exchange(port(), kHealth).body, "ok") << "the server stopped answering";
    if (!procDescribesTheService()) return;
    std::size_t now = countFallsTo(baseline_, descriptors, 10s);
    EXPECT_LE(now, baseline_) << now << " descriptors held, " << baseline_ << " before the test";
  }

  static int port() { return server_->port(); }
  static const fs::path& root() { return dir_->path(); }
  // The open-file caches keep the files they send open on purpose for a while (the site's own,
  // and one reached through the site's link); those are not counted.
  static std::size_t descriptors() {
    const fs::path real = fs::canonical(root());
    return openDescriptors(server_->pid(),
                           {(real / "static").string(), (real / "outside").string()});
  }

  static HttpResponse send(const std::string& request) { return exchange(port(), request); }

  // Sends request and expects a refusal: one error reply that closes the connection, after which
  // nothing else is answered (whatever the request carried behind the refused part).
  static void expectRefused(const std::string& request, int status, const std::string& why) {
    RawConnection c(port());
    c.send(request);
    HttpResponse r = c.readResponse();
    EXPECT_EQ(r.status, status) << why << ": " << r.body;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << why;
    if (status == 400) {
      EXPECT_TRUE(r.body.starts_with("error when reading request ")) << why << ": " << r.body;
    }
    EXPECT_EQ(r.header("Connection"), "close") << why;
    EXPECT_TRUE(c.peerClosed()) << why << ": a second reply followed the refusal";
  }

  static void expectPeakBounded() {
    if (!procDescribesTheService()) return;
    std::size_t peak = peakResidentKiB(server_->pid());
    if (!targetIsThreadSanitized()) {
      EXPECT_LT(peak, kPeakBoundKiB) << "peak resident memory " << peak / 1024 << " MiB";
    }
    std::cout << "[ figures  ] peak resident memory so far " << peak / 1024 << " MiB\n";
  }

  static TempDir* dir_;
  static ServerProcess* server_;
  static std::size_t baseline_;
};

TempDir* HostileInput::dir_ = nullptr;
ServerProcess* HostileInput::server_ = nullptr;
std::size_t HostileInput::baseline_ = 0;

// --- smuggling shapes ----------------------------------------------------------------------

// A request that is followed on the same connection by GET /health. refused: the first request
// is refused and the connection closes, so the second is never answered. Otherwise both are
// answered, in order, with the body framed as sent.
struct FramingCase {
  const char* name;
  std::string head;
  int refusal;  // the status of the refusal, or 0 for a request framed one way and answered
};

void PrintTo(const FramingCase& c, std::ostream* os) {
  *os << c.name;
}

class Smuggling : public HostileInput, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(Smuggling, EveryRequestIsFramedOneWay) {
  const FramingCase& c = GetParam();
  if (c.refusal != 0) {
    expectRefused(c.head + kHealth, c.refusal, c.name);
    return;
  }
  RawConnection connection(port());
  connection.send(c.head + kHealth);
  HttpResponse first = connection.readResponse();
  EXPECT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, kIndex);
  HttpResponse second = connection.readResponse();
  EXPECT_EQ(second.body, "ok");
}

const std::string kChunked = "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Shapes, Smuggling,
    ::testing::Values(
        FramingCase{"length_then_chunked",
                    "POST /x HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "0\r\n\r\n",
                    400},
        FramingCase{"chunked_then_length",
                    "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n"
                    "0\r\n\r\n",
                    400},
        FramingCase{"two_lengths",
                    "POST /x HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 27\r\n\r\nabc", 400},
        FramingCase{"length_list_that_differs",
                    "POST /x HTTP/1.1\r\nContent-Length: 3, 27\r\n\r\nabc", 400},
        FramingCase{"length_with_sign", "POST /x HTTP/1.1\r\nContent-Length: +3\r\n\r\nabc", 400},
        FramingCase{"length_in_hex", "POST /x HTTP/1.1\r\nContent-Length: 0x3\r\n\r\nabc", 400},
        FramingCase{"length_with_inner_blank", "POST /x HTTP/1.1\r\nContent-Length: 1 2\r\n\r\nabc",
                    400},
        FramingCase{"length_past_64_bits",
                    "POST /x HTTP/1.1\r\nContent-Length: 18446744073709551619\r\n\r\nabc", 400},
        FramingCase{"chunked_twice",
                    "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
                    "chunked\r\n\r\n0\r\n\r\n",
                    400},
        FramingCase{"blank_before_colon",
                    "POST /x HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n0\r\n\r\n", 400},
        FramingCase{"identity_coding",
                    "POST /x HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n0\r\n\r\n", 400},
        FramingCase{"coding_named_like_chunked",
                    "POST /x HTTP/1.1\r\nTransfer-Encoding: xchunked\r\n\r\n0\r\n\r\n", 400},
        FramingCase{"bare_line_feeds", "GET / HTTP/1.1\nHost: x\n\n", 400},
        FramingCase{"bare_line_feed_after_length", "POST /x HTTP/1.1\r\nContent-Length: 3\n\r\nabc",
                    400},
        FramingCase{"bare_carriage_return", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", 400},
        FramingCase{"nul_in_a_value", "GET / HTTP/1.1\r\nX: a\0b\r\n\r\n"s, 400},
        FramingCase{"fold_before_the_first_field", "GET / HTTP/1.1\r\n Host: x\r\n\r\n", 400},
        FramingCase{"chunk_size_not_hex", kChunked + "zz\r\nhello\r\n0\r\n\r\n", 400},
        FramingCase{"chunk_size_negative", kChunked + "-5\r\nhello\r\n0\r\n\r\n", 400},
        FramingCase{"chunk_size_with_0x", kChunked + "0x5\r\nhello\r\n0\r\n\r\n", 400},
        FramingCase{"chunk_size_after_blank", kChunked + " 5\r\nhello\r\n0\r\n\r\n", 400},
        FramingCase{"chunk_size_past_64_bits", kChunked + "10000000000000005\r\nhello\r\n0\r\n\r\n",
                    400},
        FramingCase{"chunk_size_past_the_body_limit", kChunked + "400001\r\nhello\r\n", 413},
        FramingCase{"chunk_longer_than_its_size", kChunked + "3\r\nhello\r\n0\r\n\r\n", 400},
        FramingCase{"chunk_without_its_line_end", kChunked + "5\r\nhelloXX0\r\n\r\n", 400},
        FramingCase{"chunk_extension_with_control_byte", kChunked + "5;\x01\r\nhello\r\n0\r\n\r\n",
                    400},
        FramingCase{"chunk_extension_past_the_buffer",
                    kChunked + "5;x=" + std::string(5000, 'e') + "\r\nhello\r\n0\r\n\r\n", 400},
        FramingCase{"same_length_twice",
                    "POST /x HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 0},
        FramingCase{"same_length_listed_twice",
                    "POST /x HTTP/1.1\r\nContent-Length: 3, 3\r\n\r\nabc", 0},
        FramingCase{"chunked_in_capitals",
                    "POST /x HTTP/1.1\r\nTransfer-Encoding: CHUNKED\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
                    0},
        FramingCase{"chunk_extensions", kChunked + "3;a=b;c=\"d e\"\r\nabc\r\n0\r\n\r\n", 0},
        FramingCase{"trailer_fields", kChunked + "3\r\nabc\r\n0\r\nX-T: 1\r\nX-U: 2\r\n\r\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileInput, AChunkedHttp10RequestIsAnsweredThenTheConnectionCloses) {
  // An HTTP/1.0 peer may not know chunked framing, so what it would see as the next request is
  // never answered.
  RawConnection c(port());
  c.send(
      "POST /x HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n0\r\n\r\n" +
      kHealth);
  HttpResponse r = c.readResponse();
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, kIndex);
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_TRUE(c.peerClosed()) << "the request behind the chunked body was answered";
}

TEST_F(HostileInput, AChunkedBodyThatNeverEndsIsRefusedWhenThePeerStopsSending) {
  for (const std::string& rest : {"5\nhello\n0\n\n"s, "5\r\nhel"s, "0\r\nX-T: 1\r\n"s}) {
    RawConnection c(port());
    c.send(kChunked + rest);
    c.shutdownWrite();
    HttpResponse r = c.readResponse();
    EXPECT_EQ(r.status, 400) << rest;
    EXPECT_TRUE(c.peerClosed());
  }
}

// --- how the head arrives ------------------------------------------------------------------

TEST_F(HostileInput, AHeadIsReadWhereverTheNetworkCutsIt) {
  const std::string head =
      "GET /health HTTP/1.1\r\nHost: test\r\nUser-Agent: pieces\r\nAccept: */*\r\n\r\n";
  for (std::size_t cut : {std::size_t{3}, head.find("\r\n") + 2, head.find("User"), head.size() - 2,
                          head.size() - 1}) {
    RawConnection c(port());
    int on = 1;
    ::setsockopt(c.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    c.send(head.substr(0, cut));
    std::this_thread::sleep_for(50ms);  // long enough for the server to read the first piece
    c.send(head.substr(cut));
    HttpResponse r = c.readResponse();
    EXPECT_EQ(r.status, 200) << "cut at " << cut << ": " << r.body;
    EXPECT_EQ(r.body, "ok") << "cut at " << cut;
  }
}

TEST_F(HostileInput, FoldedFieldsAreReadAsSent) {
  // Two folded fields in one head: the first must keep its own value when the second is read.
  const std::string body = R"({"id":"alice","session":"s1"})";
  RawConnection c(port());
  c.send(
      "POST /loadattachments HTTP/1.1\r\nContent-Type: application/json;\r\n charset=utf-8\r\n"
      "X-Other: " +
      std::string(40, 'o') + "\r\n " + std::string(40, 'p') +
      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  HttpResponse r = c.readResponse();
  EXPECT_EQ(r.status, 200) << "the folded Content-Type was misread: " << r.body;
  EXPECT_EQ(r.body, R"(["marker.txt"])");
}

// --- limits at their edges ----------------------------------------------------------------

// A GET /health head of exactly size bytes, made of fields of fieldSize bytes each (the last
// one takes what is left).
std::string headOf(std::size_t size, std::size_t fieldSize) {
  std::string head = "GET /health HTTP/1.1\r\n";
  const std::size_t end = size - 2;  // the final blank line
  for (int i = 0; head.size() < end; ++i) {
    std::string name = "X-" + std::to_string(i) + ": ";
    std::size_t room = end - head.size();
    std::size_t take = std::min(fieldSize, room);
    if (room - take < 8) take = room;  // no room for another field: this one takes the rest
    head += name + std::string(take - name.size() - 2, 'v') + "\r\n";
  }
  return head + "\r\n";
}

TEST_F(HostileInput, TheHeadLimitHoldsForOneFieldAndForMany) {
  for (std::size_t fieldSize : {std::size_t{5000}, std::size_t{40}, std::size_t{12}}) {
    std::string fits = headOf(4096, fieldSize);
    ASSERT_EQ(fits.size(), 4096u);
    EXPECT_EQ(send(fits).body, "ok") << fieldSize;
    std::string over = headOf(4097, fieldSize);
    ASSERT_EQ(over.size(), 4097u);
    RawConnection c(port());
    c.send(over);
    HttpResponse r = c.readResponse();
    EXPECT_EQ(r.status, 431) << fieldSize;
    EXPECT_TRUE(c.peerClosed());
  }
}

TEST_F(HostileInput, AChunkedBodyOfExactlyTheLimitIsRead) {
  RawConnection c(port());
  c.send(kChunked);
  const std::string chunk(64 * 1024, 'c');
  for (std::size_t sent = 0; sent < kBodyLimit; sent += chunk.size())
    c.send("10000\r\n" + chunk + "\r\n");
  c.send("0\r\n\r\n" + kHealth);
  EXPECT_EQ(c.readResponse().body, kIndex);
  EXPECT_EQ(c.readResponse().body, "ok");
}

TEST_F(HostileInput, AnOversizedBodyIsRefusedBeforeTheInterimReply) {
  RawConnection c(port());
  c.send("POST /upload HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: " +
         std::to_string(kBodyLimit + 1) + "\r\n\r\n");
  HttpResponse r = c.readResponse();
  EXPECT_EQ(r.status, 413) << "the client was asked to send a body that would be refused";
  EXPECT_TRUE(c.peerClosed());
}

TEST_F(HostileInput, AnUploadOfExactlyTheLimitIsStoredAndOneByteMoreIsRefused) {
  std::vector<Part> parts = {field("user", "limits"), field("session", "s1"),
                             document("big.bin", "")};
  std::size_t frame = multipartBody(parts).size();
  parts[2].content = std::string(kBodyLimit - frame, 'b');
  HttpResponse r = send(upload(parts));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(fs::file_size(root() / "docs/limits/s1/big.bin"), kBodyLimit - frame);
  parts[2].content += 'b';
  expectRefused(upload(parts), 413, "one byte over the limit");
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
  const std::string open = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=";
  return gzipBomb(open + "\"user\"\r\n\r\nbomb\r\n" + open + "\"session\"\r\n\r\ns1\r\n" + open +
                      "\"documents\"; filename=\"zeros.bin\"\r\n\r\n",
                  kGibibyte, '\0', "\r\n--" + kBoundary + "--\r\n");
}

std::vector<BombCase> bombCases() {
  const std::string list = "/loadattachments?id=alice&session=s1";
  // An unreadable body fills nothing, so the fields come from the query string.
  const std::string fromQuery = R"(["marker.txt"])";
  const std::string multipart = "multipart/form-data; boundary=" + kBoundary;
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
      send(post(c.target, c.contentType, body, "Content-Encoding: " + c.encoding + "\r\n"));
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
      HttpResponse r = send(post("/loadattachments", "application/json", body,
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
  const std::string bomb = post("/loadattachments?id=alice&session=s1", "application/json",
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
      post("/loadattachments?id=alice&session=s1", "application/json",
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

// --- deep nesting and entities --------------------------------------------------------------

TEST_F(HostileInput, DeeplyNestedBodiesAreAnsweredInBoundedTime) {
  const std::size_t depth = 1'000'000;
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"application/json", std::string(depth, '[') + std::string(depth, ']')},
      {"application/json", R"({"id":)" + std::string(depth, '[') + std::string(depth, ']') + "}"},
      {"application/json", std::string(depth, '{')},
      {"text/xml", "<r>" +
                       [&] {
                         std::string nested;
                         for (int i = 0; i < 200'000; ++i)
                           nested += "<a>";
                         return nested;
                       }()},
  };
  for (const auto& [type, body] : bodies) {
    auto start = std::chrono::steady_clock::now();
    HttpResponse r = send(post("/loadattachments?id=alice&session=s1", type, body));
    EXPECT_EQ(r.body, R"(["marker.txt"])") << type;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << type;
  }
  expectPeakBounded();
}

TEST_F(HostileInput, XmlEntitiesAreNeverExpandedOrLoaded) {
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY l0 \"lol\">";
  for (int i = 1; i <= 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k)
      laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><r><ID>&l10;</ID><Session>s1</Session></r>";
  const std::string entity = (root() / "entity.txt").string();
  const std::string dtd = (root() / "evil.dtd").string();
  const std::string remoteDtd = "http://127.0.0.1:" + std::to_string(port()) + "/evil.dtd";
  const std::vector<std::string> documents = {
      laughs,
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + entity +
          "\">]><r><ID>&x;</ID>"
          "<Session>s1</Session></r>",
      "<!DOCTYPE r SYSTEM \"file://" + dtd + "\"><r><ID>&x;</ID><Session>s1</Session></r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + dtd +
          "\"> %p;]><r><ID>&x;</ID>"
          "<Session>s1</Session></r>",
      "<!DOCTYPE r SYSTEM \"" + remoteDtd + "\"><r><ID>&x;</ID><Session>s1</Session></r>",
      "<!DOCTYPE r [<!ENTITY x \"leaked\">]><r><ID>&x;</ID><Session>s1</Session></r>",
  };
  std::size_t linesBefore = server_->stdoutText().size();
  for (const std::string& document : documents) {
    auto start = std::chrono::steady_clock::now();
    HttpResponse r = send(post("/loadattachments", "text/xml", document));
    // Had the entity become the id "leaked", the reply would list proof.txt.
    EXPECT_EQ(r.status, 400) << document << "\n" << r.body;
    EXPECT_EQ(r.body, "missing field: id") << document;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
  ASSERT_TRUE(server_->waitForStdoutLines(1));
  EXPECT_EQ(server_->stdoutText().substr(linesBefore).find("/evil.dtd"), std::string::npos)
      << "the server fetched a document type definition from itself";
  expectPeakBounded();
}

// --- multipart forms ----------------------------------------------------------------------

TEST_F(HostileInput, AThousandPartsAreReadAndOneMoreIsRefused) {
  std::vector<Part> parts = {field("user", "many"), field("session", "s1")};
  for (int i = 0; parts.size() < 1000; ++i)
    parts.push_back(document("f" + std::to_string(i), "x"));
  HttpResponse r = send(upload(parts));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(std::distance(fs::directory_iterator(root() / "docs/many/s1"), {}), 998);

  parts.push_back(document("one-too-many", "x"));
  RawConnection c(port());
  c.send(upload(parts));
  r = c.readResponse();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "cannot read multipart/form-data body: too many parts");
  EXPECT_TRUE(c.peerClosed());
  // Sent compressed, the same form is parsed by the handler, under the same bound.
  r = send(post("/upload", "multipart/form-data; boundary=" + kBoundary,
                gzipOf(multipartBody(parts)), "Content-Encoding: gzip\r\n"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "invalid multipart form");
  EXPECT_FALSE(fs::exists(root() / "docs/many/s1/one-too-many"));
}

TEST_F(HostileInput, OversizedPartHeadersAreRefused) {
  const std::string disposition = "Content-Disposition: form-data; name=\"user\"\r\n";
  std::string manyLines = disposition;
  for (int i = 0; i < 64; ++i)
    manyLines += "X-" + std::to_string(i) + ": v\r\n";
  const std::vector<std::pair<const char*, std::string>> blocks = {
      {"a header block past 8 KiB", disposition + "X-Fill: " + std::string(8200, 'h') + "\r\n"},
      {"65 header lines", manyLines},
      {"a header line that never ends",
       "Content-Disposition: form-data; name=\"" + std::string(3 * 1024 * 1024, 'n')},
  };
  for (const auto& [what, block] : blocks) {
    std::string body =
        "--" + kBoundary + "\r\n" + block + "\r\n\r\nalice\r\n--" + kBoundary + "--\r\n";
    RawConnection c(port());
    c.send(post("/upload", "multipart/form-data; boundary=" + kBoundary, body));
    HttpResponse r = c.readResponse();
    EXPECT_EQ(r.status, 400) << what;
    EXPECT_TRUE(r.body.starts_with("cannot read multipart/form-data body: ")) << what << r.body;
    EXPECT_TRUE(c.peerClosed()) << what;
  }
}

// --- traversal in every field ---------------------------------------------------------------

// Values meant to climb out of docs, name a device or a truncated path, or break a path apart.
const std::vector<std::string> kHostileValues = {
    "..",
    "../..",
    "../../secret.txt",
    "..\\..\\secret.txt",
    "/etc/passwd",
    "/" + std::string(300, 'a'),
    "C:\\Windows\\win.ini",
    "\\\\host\\share\\x",
    "%2e%2e%2fsecret.txt",
    "..%2F..%2Fsecret.txt",
    "a\0b"s,
    "\0"s,
    "x\x01\x1f\x7f",
    "\r\nX-Injected: 1",
    " \t",
    "./.",
    "-_.",
    std::string(5000, '.'),
    "\xff\xfe/..",
    "\xe2\x80\xae"
    "txt.exe",
};

// The field that carries a hostile value and how it is sent.
enum class Carrier { user, session, prop, filename, filenameExtended, query };

std::string percentEncoded(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    out += hex;
  }
  return out;
}

std::string hostileUpload(Carrier carrier, const std::string& value) {
  std::string user = "victim";
  std::string session = "s1";
  std::string prop;
  std::string filename = "plain.txt";
  std::string target = "/upload";
  std::vector<Part> parts;
  switch (carrier) {
    case Carrier::user: user = value; break;
    case Carrier::session: session = value; break;
    case Carrier::prop: prop = value; break;
    case Carrier::filename: filename = value; break;
    case Carrier::query:
      target += "?user=" + percentEncoded(value) + "&session=" + percentEncoded(value);
      break;
    case Carrier::filenameExtended: break;
  }
  parts.push_back(field("user", user));
  parts.push_back(field("session", session));
  if (!prop.empty()) parts.push_back(field("prop", prop));
  if (carrier == Carrier::filenameExtended) {
    parts.push_back(
        {"name=\"documents\"; filename*=UTF-8''" + percentEncoded(value), "hostile", ""});
  } else {
    parts.push_back(document(filename, "hostile"));
  }
  return upload(parts, target);
}

// The reply of a listing (member empty) or a deletion (member "deleted") to a hostile value: a
// value that sanitises to nothing is a missing field; a query longer than the head limit is
// 431; a name the file system refuses to remove (a NUL, too long) is the deletion's 500;
// anything else is the endpoint's JSON reply.
void expectEndpointReply(const std::string& request, const HttpResponse& r,
                         const std::string& member) {
  if (r.status == 400) {
    EXPECT_TRUE(r.body.starts_with("missing field: ")) << r.body;
    return;
  }
  if (request.find("\r\n\r\n") > 4096) {
    EXPECT_EQ(r.status, 431) << r.body;
    return;
  }
  if (r.status == 500 && member == "deleted") {
    EXPECT_EQ(r.body, "cannot delete attachment");
    return;
  }
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  boost::system::error_code error;
  boost::json::value reply = boost::json::parse(r.body, error);
  ASSERT_FALSE(error) << r.body;
  if (member.empty()) {
    EXPECT_TRUE(reply.is_array()) << r.body;
  } else {
    ASSERT_TRUE(reply.is_object()) << r.body;
    const boost::json::value* value = reply.as_object().if_contains(member);
    EXPECT_TRUE(value && value->is_bool()) << r.body;
  }
}

// The upload's reply to a hostile value in one carrier. A folder level sanitised to nothing is
// missing; the property never fails (an empty token leaves the level out); a file name stores
// one file or is refused (invalid, missing, an unreadable part), or the file system refuses it
// (a NUL, or a folder of that name made by an earlier property value); a query past the head
// limit is 431.
void expectUploadReply(Carrier carrier, const std::string& request, const HttpResponse& r) {
  SCOPED_TRACE(request.substr(0, 300));
  if (request.find("\r\n\r\n") > 4096) {
    EXPECT_EQ(r.status, 431) << r.body;
    return;
  }
  auto storedOne = [&](bool plain) {
    ASSERT_EQ(r.status, 200) << r.body;
    boost::system::error_code error;
    boost::json::value reply = boost::json::parse(r.body, error);
    ASSERT_FALSE(error) << r.body;
    const boost::json::array& files = reply.as_object().at("files").as_array();
    ASSERT_EQ(files.size(), 1u) << r.body;
    if (plain) {
      EXPECT_EQ(files[0].as_string(), "plain.txt");
    }
  };
  switch (carrier) {
    case Carrier::user:
    case Carrier::session:
    case Carrier::query:
      if (r.status == 400) {
        EXPECT_TRUE(r.body == "missing form field: user" || r.body == "missing form field: session")
            << r.body;
      } else {
        storedOne(true);
      }
      return;
    case Carrier::prop: storedOne(true); return;
    case Carrier::filename:
    case Carrier::filenameExtended:
      if (r.status == 400) {
        EXPECT_TRUE(r.body == "invalid filename" || r.body == "missing files: documents" ||
                    r.body.starts_with("cannot read multipart/form-data body: "))
            << r.body;
      } else if (r.status == 500) {
        EXPECT_TRUE(r.body.starts_with("cannot save file ")) << r.body;
      } else {
        storedOne(false);
      }
      return;
  }
}

TEST_F(HostileInput, TraversalInAnyFieldNeverLeavesTheStore) {
  const auto before = outsideDocs(root());
  std::size_t requests = 0;
  for (Carrier carrier : {Carrier::user, Carrier::session, Carrier::prop, Carrier::filename,
                          Carrier::filenameExtended, Carrier::query}) {
    for (const std::string& value : kHostileValues) {
      const std::string request = hostileUpload(carrier, value);
      expectUploadReply(carrier, request, send(request));
      ++requests;
      // The same values as listing and deletion fields.
      const std::string json =
          "{\"id\":" + boost::json::serialize(boost::json::string(value)) +
          ",\"session\":\"s1\",\"prop\":" + boost::json::serialize(boost::json::string(value)) +
          ",\"filename\":" + boost::json::serialize(boost::json::string(value)) + "}";
      // Each is answered as a reply of its endpoint: a JSON reply, or a missing field when
      // sanitising left nothing of a value.
      for (const auto& [request, member] : std::vector<std::pair<std::string, std::string>>{
               {post("/deleteattachment", "application/json", json), "deleted"},
               {post("/loadattachments", "application/json", json), ""},
               {post("/deleteattachment?id=victim&session=s1&filename=" + percentEncoded(value), "",
                     ""),
                "deleted"}}) {
        expectEndpointReply(request, send(request), member);
      }
      requests += 3;
    }
  }
  EXPECT_EQ(outsideDocs(root()), before) << "something outside docs changed";
  // Every level below docs is a path token, and no name holds a NUL.
  for (auto it = fs::recursive_directory_iterator(root() / "docs");
       it != fs::recursive_directory_iterator(); ++it) {
    std::string relative = it->path().lexically_relative(root() / "docs").generic_string();
    EXPECT_EQ(relative.find('\0'), std::string::npos);
    fs::file_status status = it->symlink_status();
    if (fs::is_directory(status) && it.depth() < 3) {
      std::string name = it->path().filename().string();
      EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                       "0123456789._-"),
                std::string::npos)
          << relative;
    }
  }
  RecordProperty("hostile_requests", static_cast<int>(requests));
}

struct StaticCase {
  const char* name;
  std::string target;
  bool refused = false;  // 400 "Are you a hacker?"; otherwise the entry page, as for any miss
};

void PrintTo(const StaticCase& c, std::ostream* os) {
  *os << c.name;
}

class StaticTraversal : public HostileInput, public ::testing::WithParamInterface<StaticCase> {};

TEST_P(StaticTraversal, NeverServesAFileOutsideTheSite) {
  RawConnection c(port());
  c.send("GET " + GetParam().target + " HTTP/1.1\r\nHost: test\r\n\r\n");
  HttpResponse r = c.readResponse();
  EXPECT_EQ(r.body.find("TOPSECRET"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("leaked"), std::string::npos);
  if (GetParam().refused) {
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "Are you a hacker?");
  } else {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kIndex);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, StaticTraversal,
    ::testing::Values(StaticCase{"dot_dot", "/../secret.txt"},
                      StaticCase{"dot_dot_deep", "/a/b/../../../../secret.txt"},
                      StaticCase{"encoded_dots", "/%2e%2e/secret.txt"},
                      StaticCase{"encoded_upper", "/%2E%2E/%2E%2E/secret.txt"},
                      StaticCase{"encoded_slash", "/..%2fsecret.txt"},
                      StaticCase{"encoded_all", "/%2e%2e%2f%2e%2e%2fsecret.txt"},
                      StaticCase{"double_encoded", "/%252e%252e/secret.txt"},
                      StaticCase{"backslashes", "/..\\..\\secret.txt"},
                      StaticCase{"encoded_backslashes", "/%5c..%5c..%5csecret.txt"},
                      StaticCase{"absolute_in_path", "//" + std::string("secret.txt")},
                      StaticCase{"absolute_form", "http://test/../secret.txt"},
                      StaticCase{"through_a_link", "/ext/../secret.txt"},
                      StaticCase{"through_a_link_encoded", "/ext/%2e%2e/secret.txt"},
                      StaticCase{"nul", "/secret.txt%00.html", true},
                      StaticCase{"nul_after_dots", "/..%00/secret.txt", true},
                      StaticCase{"no_leading_slash", "../secret.txt"},
                      StaticCase{"overlong_utf8_dot", "/%c0%ae%c0%ae/secret.txt"},
                      StaticCase{"loop", "/loop"}, StaticCase{"dangling_link", "/dangling"},
                      StaticCase{"parent_file", "/../entity.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileInput, LinksInTheSiteAreTheOperatorsButDotsNeverClimbThroughThem) {
  // A link placed in ./static is served like the files it leads to: only the operator can put
  // one there. A ".." after it is resolved by the path, not by the link, so it stays inside.
  if (targetIsWindows()) GTEST_SKIP() << kNoUnixLinks;
  HttpResponse r = send("GET /ext/inside.txt HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "reached through the operator's link\n");
}

TEST_F(HostileInput, ALinkLoopInTheStoreFailsWithoutHanging) {
  if (targetIsWindows()) GTEST_SKIP() << kNoUnixLinks;
  HttpResponse r =
      send(upload({field("user", "alice"), field("session", "loop"), document("a.txt", "x")}));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "cannot create upload directory");
  r = send(post("/loadattachments?id=alice&session=loop", "", ""));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "cannot read attachments directory");
}

}  // namespace
}  // namespace quillbox::testing
