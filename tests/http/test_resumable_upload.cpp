// Resumable uploads below /tus as a tus client sees them on the wire, and what they leave on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/attachment_server.hpp"
#include "support/raw_http.hpp"
#include "support/server_process.hpp"
#include "support/small_disk_server.hpp"
#include "support/target_mode.hpp"

namespace quillbox::testing {
namespace {

namespace fs = std::filesystem;

// The type that tus prescribes for chunk bodies, used for a PATCH and for a first chunk sent with
// the creation.
const std::string kChunkType = "application/offset+octet-stream";

// Standard base64 with padding: "alice" is cut into "ali", which gives "YWxp", and "ce", which
// gives "Y2U=".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  std::size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around to a huge number for fewer than
  // two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the cast to unsigned char, a byte such as C3 could be a negative char, and its sign
    // bits would spoil the other bytes of the group.
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                 static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6)
      text += kAlphabet[(v >> shift) & 63];
  }
  // One or two bytes are left. One byte gives two characters and two padding signs, "a" becoming
  // "YQ=="; two bytes give three characters and one sign.
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    text += kAlphabet[(v >> 18) & 63];
    text += kAlphabet[(v >> 12) & 63];
    text += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// Pairs are joined by a bare comma and only the values are encoded. The order of the fields is
// kept, and a test compares the header that the server sends back with this exact string.
std::string metadataOf(const Fields& fields) {
  std::string header;
  for (const auto& [key, value] : fields)
    header += (header.empty() ? "" : ",") + key + " " + base64(value);
  return header;
}

// The default target of the tests, stored as docs/alice/s1/big.bin.
const Fields kAlice = {{"user", "alice"}, {"session", "s1"}, {"filename", "big.bin"}};

// Header lines of a request, each "Name: value".
using Lines = std::vector<std::string>;

// Adds nothing but Host and Content-Length, so a test can leave out or falsify any tus header
// through its lines.
std::string request(const std::string& method, const std::string& target, const Lines& lines,
                    const std::string& body = "") {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: quillbox\r\n";
  for (const std::string& line : lines)
    text += line + "\r\n";
  // Any method but HEAD states its length even when it is zero, so the server knows that no body
  // follows.
  if (method != "HEAD") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

// The declared length does not depend on the body: creation(10, kAlice, "12345") announces ten
// bytes and sends five. The content type goes along only when there is a first chunk.
std::string creation(std::size_t length, const Fields& fields = kAlice,
                     const std::string& body = "") {
  Lines lines = {"Tus-Resumable: 1.0.0", "Upload-Length: " + std::to_string(length),
                 "Upload-Metadata: " + metadataOf(fields)};
  if (!body.empty()) lines.push_back("Content-Type: " + kChunkType);
  return request("POST", "/tus/", lines, body);
}

// The offset is taken as given and not checked, so a test can also send a stale one. The location
// is used directly as the request target, so it has to be a path.
std::string chunk(const std::string& location, std::size_t offset, const std::string& body) {
  return request("PATCH", location,
                 {"Tus-Resumable: 1.0.0", "Upload-Offset: " + std::to_string(offset),
                  "Content-Type: " + kChunkType},
                 body);
}

std::string offsetQuery(const std::string& location) {
  return request("HEAD", location, {"Tus-Resumable: 1.0.0"});
}

// Bytes that differ from chunk to chunk, so a chunk stored at the wrong place shows.
std::string pattern(std::size_t size, char seed) {
  // The offsets added to the seed repeat every 251 bytes, a prime, so the repetition does not line
  // up with chunks of 1000 bytes or with powers of two. At i = 36 the product is 252, which leaves
  // 1, so that byte is seed + 1.
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(seed + i * 7 % 251);
  return bytes;
}

// The upload files left in a folder (their names begin with a blank).
std::vector<std::string> uploadFilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  // A folder that was never created counts as empty; the directory iterator would throw on it.
  if (!fs::exists(folder)) return names;
  // The iteration order is unspecified, so callers look at the count or at a name's ending, never
  // at a position.
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(' ')) names.push_back(name);
  }
  return names;
}

class ResumableUpload : public AttachmentServerTest {
 protected:
  // A reply to HEAD has no body even if its headers give a length, which is why the HEAD requests
  // here pass true to exchange. start() has to come before server_ is used.
  HttpResponse head(const std::string& location) {
    start();
    return exchange(server_->port(), offsetQuery(location), true);
  }

  // Creates an upload and returns its location.
  std::string create(std::size_t length, const Fields& fields = kAlice) {
    // A fatal assertion cannot be used in a function that returns a value. After a failed creation
    // the caller goes on with an empty location unless it checks.
    HttpResponse reply = send(creation(length, fields));
    EXPECT_EQ(reply.status, 201) << reply.body;
    return reply.header("Location").value_or("");
  }

  // A missing file yields a marker text, so a comparison fails with a readable message instead of
  // an error from reading.
  std::string readStored(const std::string& relative) const {
    return fs::exists(at(relative)) ? dir_.read(relative) : "<missing>";
  }

  // The folder in which uploads made with kAlice keep their files, both while they are being
  // assembled and once they are finished.
  const fs::path session() const { return at("docs/alice/s1"); }
};

TEST_F(ResumableUpload, ChunksAssembleTheFileWhichAppearsWholeWithTheLastOne) {
  dir_.write("docs/alice/s1/big.bin", "the old version");
  // 3017 bytes make chunks at 0, 1000, 2000 and 3000, the last with only 17 bytes, so a short
  // final chunk is covered.
  const std::string content = pattern(3 * 1000 + 17, 'a');

  HttpResponse created = send(creation(content.size()));
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.header("Tus-Resumable"), "1.0.0");
  EXPECT_EQ(created.header("Tus-Version"), "1.0.0");
  EXPECT_EQ(created.header("Tus-Extension"),
            "creation,creation-with-upload,termination,expiration");
  // 1 GiB, the same limit that the refusal cases exceed by one byte.
  EXPECT_EQ(created.header("Tus-Max-Size"), "1073741824");
  EXPECT_EQ(created.header("Upload-Offset"), "0");
  EXPECT_TRUE(created.header("Upload-Expires").has_value());
  const std::string location = created.header("Location").value_or("");
  // Fatal because the rest of the test sends its requests to this path.
  ASSERT_TRUE(location.starts_with("/tus/alice/s1/")) << location;

  for (std::size_t offset = 0; offset < content.size(); offset += 1000) {
    HttpResponse offsetReply = head(location);
    EXPECT_EQ(offsetReply.status, 200);
    EXPECT_EQ(offsetReply.header("Upload-Offset"), std::to_string(offset));
    EXPECT_EQ(offsetReply.header("Upload-Length"), std::to_string(content.size()));
    EXPECT_EQ(offsetReply.header("Cache-Control"), "no-store");
    EXPECT_EQ(offsetReply.header("Upload-Metadata"), metadataOf(kAlice));
    // Readers see the old file until the last byte is in.
    EXPECT_EQ(readStored("docs/alice/s1/big.bin"), "the old version");

    // substr stops at the end of the content, so the piece at 3000 has 17 bytes and the offset
    // moves to 3017.
    std::string piece = content.substr(offset, 1000);
    HttpResponse stored = send(chunk(location, offset, piece));
    ASSERT_EQ(stored.status, 204) << stored.body;
    EXPECT_EQ(stored.header("Tus-Resumable"), "1.0.0");
    EXPECT_EQ(stored.header("Upload-Offset"), std::to_string(offset + piece.size()));
    bool last = offset + piece.size() == content.size();
    // The stored name comes only with the chunk that completes the file and the expiry only while
    // bytes are missing. After the third chunk the sum is 3000, not 3017, so the reply still has
    // to carry an expiry.
    EXPECT_EQ(stored.header("Upload-Stored-Name").has_value(), last);
    EXPECT_EQ(stored.header("Upload-Expires").has_value(), !last);
    if (last) {
      EXPECT_EQ(stored.header("Upload-Stored-Name"), "big.bin");
    }
  }
  EXPECT_EQ(readStored("docs/alice/s1/big.bin"), content);
  // Completion also ends the upload itself: its files are gone and its location no longer answers.
  EXPECT_TRUE(uploadFilesIn(session()).empty());
  EXPECT_EQ(head(location).status, 404);
}

TEST_F(ResumableUpload, TheFirstChunkMayComeWithTheCreation) {
  struct Case {
    std::string filename;
    std::string content;
    std::string storedName;  // as the header carries it
  };
  // The header carries the name percent-encoded byte by byte: a blank becomes %20, "#" becomes %23
  // and the two bytes of the accented letter become %C3%A9. The empty file has length zero, so the
  // creation completes it without any chunk.
  std::vector<Case> cases = {{"whole.txt", "all of it at once", "whole.txt"},
                             {"empty file.txt", "", "empty%20file.txt"},
                             {"caf\xc3\xa9 #1.txt", "x", "caf%C3%A9%20%231.txt"}};
  // A stored name may hold any byte but a separator; the header still stays one header line.
  // (Windows refuses control characters in file names.)
  if (!targetIsWindows()) cases.push_back({"a\r\nSet-Cookie: x", "y", "a%0D%0ASet-Cookie%3A%20x"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename);
    HttpResponse reply =
        send(creation(c.content.size(),
                      {{"user", "alice"}, {"session", "s1"}, {"filename", c.filename}}, c.content));
    ASSERT_EQ(reply.status, 201) << reply.body;
    EXPECT_EQ(reply.header("Upload-Offset"), std::to_string(c.content.size()));
    EXPECT_EQ(reply.header("Upload-Stored-Name"), c.storedName);
    // On disk the name has its real bytes; only the header is encoded.
    EXPECT_EQ(readStored("docs/alice/s1/" + c.filename), c.content);
    // A raw line break in the stored name would have made the rest of it a header of its own.
    EXPECT_FALSE(reply.header("Set-Cookie").has_value());
  }
  // A first chunk that leaves the upload unfinished.
  HttpResponse partial = send(creation(10, kAlice, "12345"));
  ASSERT_EQ(partial.status, 201);
  EXPECT_EQ(partial.header("Upload-Offset"), "5");
  EXPECT_EQ(head(partial.header("Location").value_or("")).header("Upload-Offset"), "5");
  // An unfinished upload keeps two files. The finished ones above used the same folder, so this
  // count also shows that they left none behind.
  EXPECT_EQ(uploadFilesIn(session()).size(), 2u);
}

// Shared by the creation and the chunk cases. The name is more than a label: ChunkRefusals picks
// the request target by it.
struct Refusal {
  std::string name;
  Lines lines;  // besides Content-Length
  std::string body;
  int status;
  std::string message;
};

// Lets gtest print a case by its name in messages.
std::ostream& operator<<(std::ostream& out, const Refusal& refusal) {
  return out << refusal.name;
}

std::string meta(const Fields& fields) {
  return "Upload-Metadata: " + metadataOf(fields);
}

const std::string kVersion = "Tus-Resumable: 1.0.0";
const std::string kLength = "Upload-Length: 10";
// Built at start-up from kAlice, so it has to stay below it: globals of one source file are
// initialised from top to bottom.
const std::string kAliceMeta = meta(kAlice);

// Takes the parameter interface and not TestWithParam, because the fixture already brings gtest's
// Test base and a second one would make it ambiguous.
class CreationRefusals : public ResumableUpload, public ::testing::WithParamInterface<Refusal> {};

// Posts to "/tus" without the closing slash, while creation() uses "/tus/", so both forms are
// covered.
TEST_P(CreationRefusals, LeaveNothingOnDisk) {
  const Refusal& c = GetParam();
  HttpResponse reply = send(request("POST", "/tus", c.lines, c.body));
  EXPECT_EQ(reply.status, c.status);
  EXPECT_EQ(reply.body, c.message);
  EXPECT_EQ(reply.header("Content-Type"), kPlainText);
  EXPECT_EQ(reply.header("Tus-Resumable"), "1.0.0");
  EXPECT_EQ(reply.header("Tus-Version"), "1.0.0");
  EXPECT_FALSE(reply.header("Location").has_value());
  // Not even the docs folder may appear, so a request has to be refused before any folder is made
  // for it.
  EXPECT_FALSE(fs::exists(at("docs")));
}

// Each case spoils one thing. 1073741825 is one byte over the limit; the 30-digit length fits no
// 64-bit integer and must still be reported as too large, not as malformed. A user that sanitises
// to nothing counts as missing, whereas a filename that does so is invalid. In the last case 11
// bytes meet a length of 10.
INSTANTIATE_TEST_SUITE_P(
    Wire, CreationRefusals,
    ::testing::Values(
        Refusal{"no_version", {kLength, kAliceMeta}, "", 412, "unsupported tus version"},
        Refusal{"another_version",
                {"Tus-Resumable: 0.2.2", kLength, kAliceMeta},
                "",
                412,
                "unsupported tus version"},
        Refusal{"no_length", {kVersion, kAliceMeta}, "", 400, "missing header: upload-length"},
        Refusal{"deferred_length",
                {kVersion, "Upload-Defer-Length: 1", kAliceMeta},
                "",
                400,
                "missing header: upload-length"},
        Refusal{"length_not_a_number",
                {kVersion, "Upload-Length: 12a", kAliceMeta},
                "",
                400,
                "invalid header: upload-length"},
        Refusal{"negative_length",
                {kVersion, "Upload-Length: -1", kAliceMeta},
                "",
                400,
                "invalid header: upload-length"},
        Refusal{"over_the_maximum",
                {kVersion, "Upload-Length: 1073741825", kAliceMeta},
                "",
                413,
                "upload larger than 1073741824 bytes"},
        Refusal{"beyond_any_count",
                {kVersion, "Upload-Length: 123456789012345678901234567890", kAliceMeta},
                "",
                413,
                "upload larger than 1073741824 bytes"},
        Refusal{"metadata_not_base64",
                {kVersion, kLength, "Upload-Metadata: user YWxpY2U=,session s!1"},
                "",
                400,
                "invalid header: upload-metadata"},
        Refusal{"metadata_key_twice",
                {kVersion, kLength, meta({{"user", "a"}, {"user", "b"}})},
                "",
                400,
                "invalid header: upload-metadata"},
        Refusal{"metadata_empty_key",
                {kVersion, kLength, "Upload-Metadata: user YQ==,,session YQ=="},
                "",
                400,
                "invalid header: upload-metadata"},
        Refusal{"no_metadata", {kVersion, kLength}, "", 400, "missing form field: user"},
        Refusal{"user_sanitises_to_nothing",
                {kVersion, kLength, meta({{"user", "..."}, {"session", "s"}, {"filename", "f"}})},
                "",
                400,
                "missing form field: user"},
        Refusal{"no_session",
                {kVersion, kLength, meta({{"user", "a"}, {"filename", "f"}})},
                "",
                400,
                "missing form field: session"},
        Refusal{"no_filename",
                {kVersion, kLength, meta({{"user", "a"}, {"session", "s"}})},
                "",
                400,
                "missing form field: filename"},
        Refusal{"filename_without_value",
                {kVersion, kLength, meta({{"user", "a"}, {"session", "s"}}) + ",filename"},
                "",
                400,
                "missing form field: filename"},
        Refusal{"filename_sanitises_to_nothing",
                {kVersion, kLength, meta({{"user", "a"}, {"session", "s"}, {"filename", "x/.."}})},
                "",
                400,
                "invalid filename"},
        Refusal{"first_chunk_of_another_type",
                {kVersion, kLength, kAliceMeta, "Content-Type: application/octet-stream"},
                "12345",
                415,
                "chunks must be sent as application/offset+octet-stream"},
        Refusal{"first_chunk_longer_than_the_upload",
                {kVersion, kLength, kAliceMeta, "Content-Type: " + kChunkType},
                "12345678901",
                413,
                "chunk goes past the upload length"}),
    [](const auto& info) { return info.param.name; });

// An upload of 10 bytes that holds 4.
class ChunkRefusals : public ResumableUpload, public ::testing::WithParamInterface<Refusal> {
 protected:
  // A fatal failure in SetUp keeps the test body from running on an upload that is not in the
  // expected state.
  void SetUp() override {
    location_ = create(10);
    ASSERT_EQ(send(chunk(location_, 0, "abcd")).status, 204);
  }
  std::string location_;
};

TEST_P(ChunkRefusals, LeaveTheUploadAsItWas) {
  const Refusal& c = GetParam();
  // "/tus/alice/s1/" has 14 characters, so substr(14) is the bare id. "not_an_upload" therefore
  // carries the id of a real upload, and only the ".." in its path is wrong.
  std::string target = c.name == "unknown_upload" ? "/tus/alice/s1/0123456789abcdef0123456789abcdef"
                       : c.name == "not_an_upload" ? "/tus/alice/../s1/" + location_.substr(14)
                                                   : location_;
  HttpResponse reply = send(request("PATCH", target, c.lines, c.body));
  EXPECT_EQ(reply.status, c.status);
  EXPECT_EQ(reply.body, c.message);
  EXPECT_EQ(reply.header("Tus-Resumable"), "1.0.0");
  // A refusal does not tell the client where the upload stands; it has to ask with a HEAD, as the
  // next step does.
  EXPECT_FALSE(reply.header("Upload-Offset").has_value());

  EXPECT_EQ(head(location_).header("Upload-Offset"), "4");
  // Finishing the upload shows that no byte of the refused chunk was kept: "abcd" and "efghij"
  // have to give exactly ten bytes.
  ASSERT_EQ(send(chunk(location_, 4, "efghij")).status, 204);
  EXPECT_EQ(readStored("docs/alice/s1/big.bin"), "abcdefghij");
}

// A complete header line, unlike kChunkType, which is only the value.
const std::string kChunk = "Content-Type: " + kChunkType;

// The upload stands at 4, so 2 and 5 both conflict, one behind and one ahead. Seven bytes at 4
// would end at 11, past the length of 10. The last two cases send a correct request and fail
// through their target alone.
INSTANTIATE_TEST_SUITE_P(
    Wire, ChunkRefusals,
    ::testing::Values(
        Refusal{"no_version", {"Upload-Offset: 4", kChunk}, "ef", 412, "unsupported tus version"},
        Refusal{"another_content_type",
                {kVersion, "Upload-Offset: 4", "Content-Type: application/octet-stream"},
                "ef",
                415,
                "chunks must be sent as application/offset+octet-stream"},
        Refusal{"no_offset", {kVersion, kChunk}, "ef", 400, "missing header: upload-offset"},
        Refusal{"offset_not_a_number",
                {kVersion, "Upload-Offset: 4.0", kChunk},
                "ef",
                400,
                "invalid header: upload-offset"},
        Refusal{"offset_behind",
                {kVersion, "Upload-Offset: 2", kChunk},
                "ef",
                409,
                "upload offset does not match"},
        Refusal{"offset_ahead",
                {kVersion, "Upload-Offset: 5", kChunk},
                "ef",
                409,
                "upload offset does not match"},
        Refusal{"past_the_length",
                {kVersion, "Upload-Offset: 4", kChunk},
                "efghijk",
                413,
                "chunk goes past the upload length"},
        Refusal{
            "unknown_upload", {kVersion, "Upload-Offset: 4", kChunk}, "ef", 404, "unknown upload"},
        Refusal{
            "not_an_upload", {kVersion, "Upload-Offset: 4", kChunk}, "ef", 404, "unknown upload"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ResumableUpload, AChunkOverTheBodyLimitIsRefusedBeforeItIsRead) {
  // The upload is 8 MiB, so a chunk of 4194305 bytes fits into it and can only be refused for
  // being one byte over the 4 MiB limit on a body.
  const std::string location = create(8 * 1024 * 1024);
  start();
  RawConnection connection(server_->port());
  // Only the head is sent: the refusal must not wait for the body.
  connection.send(
      "PATCH " + location +
      " HTTP/1.1\r\nHost: q\r\nTus-Resumable: 1.0.0\r\nUpload-Offset: 0\r\nContent-Type: " +
      kChunkType + "\r\nContent-Length: 4194305\r\n\r\n");
  HttpResponse reply = connection.readResponse();
  EXPECT_EQ(reply.status, 413);
  EXPECT_EQ(head(location).header("Upload-Offset"), "0");
  // A chunk of exactly the limit is taken.
  HttpResponse full = send(chunk(location, 0, pattern(4194304, 'q')));
  EXPECT_EQ(full.status, 204) << full.body;
  EXPECT_EQ(full.header("Upload-Offset"), "4194304");
}

TEST_F(ResumableUpload, UnknownAndMalformedUploadPaths) {
  // Apart from the first, well-formed path, these have an id that is too short or in capitals, no
  // session, a "..", too many folders, or a letter written as %69. They get the same 404 as an
  // unknown upload.
  for (const char* path : {"/tus/alice/s1/0123456789abcdef0123456789abcdef", "/tus/alice/s1/short",
                           "/tus/alice/s1/0123456789ABCDEF0123456789ABCDEF",
                           "/tus/alice/0123456789abcdef0123456789abcdef",
                           "/tus/../s1/0123456789abcdef0123456789abcdef",
                           "/tus/alice/s1/p/q/0123456789abcdef0123456789abcdef",
                           "/tus/al%69ce/s1/0123456789abcdef0123456789abcdef"}) {
    SCOPED_TRACE(path);
    HttpResponse offset = head(path);
    EXPECT_EQ(offset.status, 404);
    EXPECT_FALSE(offset.header("Upload-Offset").has_value());
    EXPECT_EQ(send(request("DELETE", path, {kVersion})).status, 404);
  }
  // Paths that only share the prefix are not uploads: they reach the entry page.
  HttpResponse other = send(request("PATCH", "/tusk/x", {kVersion}));
  // The tus header is the sign that the upload code answered, so its absence shows that "/tusk/x"
  // went elsewhere.
  EXPECT_FALSE(other.header("Tus-Resumable").has_value());
  // This path does lie below the prefix but is too short to name an upload.
  EXPECT_EQ(head("/tus/x").status, 404);
}

TEST_F(ResumableUpload, TraversalInEveryMetadataFieldStaysInsideDocs) {
  // "../../u" comes out as "u", "a/../b" as the single folder "a_.._b", "../p" as "p", and of the
  // filename only "passwd" is left.
  const Fields hostile = {{"user", "../../u"},
                          {"session", "a/../b"},
                          {"prop", "../p"},
                          {"filename", " ../../etc/passwd "}};
  HttpResponse created = send(creation(3, hostile, "abc"));
  ASSERT_EQ(created.status, 201) << created.body;
  // The prop field adds a folder of its own except on Windows.
  const std::string folder = targetIsWindows() ? "u/a_.._b" : "u/a_.._b/p";
  EXPECT_EQ(created.header("Location").value_or("").rfind("/tus/" + folder + "/", 0), 0u);
  EXPECT_EQ(created.header("Upload-Stored-Name"), "passwd");
  const std::set<std::string> expected =
      targetIsWindows() ? std::set<std::string>{"u", "u/a_.._b", "u/a_.._b/passwd"}
                        : std::set<std::string>{"u", "u/a_.._b", "u/a_.._b/p", "u/a_.._b/p/passwd"};
  // Compares the whole tree, so a leftover upload file or a stray folder inside docs would show.
  EXPECT_EQ(treeOf(at("docs")), expected);
}

TEST_F(ResumableUpload, AnExpiredUploadIsGone) {
  const std::string location = create(10);
  ASSERT_EQ(send(chunk(location, 0, "abc")).status, 204);
  std::vector<std::string> files = uploadFilesIn(session());
  ASSERT_EQ(files.size(), 2u);
  // The day counts from the last chunk, which is the assembling file's modification time.
  for (const std::string& name : files) {
    // Only the .part file is set back, by 25 hours, just past the day. The other file keeps its
    // recent time, which must not prolong the upload.
    if (name.ends_with(".part"))
      fs::last_write_time(session() / name,
                          fs::file_time_type::clock::now() - std::chrono::hours(25));
  }
  HttpResponse offset = head(location);
  EXPECT_EQ(offset.status, 410);
  EXPECT_FALSE(offset.header("Upload-Offset").has_value());
  // The HEAD before this may not forget the upload, or the answer here would be 404. After this
  // chunk the files are gone, and the next HEAD gets 404 instead of 410.
  HttpResponse late = send(chunk(location, 3, "defg"));
  EXPECT_EQ(late.status, 410);
  EXPECT_EQ(late.body, "upload expired");
  EXPECT_TRUE(uploadFilesIn(session()).empty());
  EXPECT_EQ(head(location).status, 404);
  EXPECT_FALSE(fs::exists(session() / "big.bin"));
}

TEST_F(ResumableUpload, TerminationRemovesTheUpload) {
  const std::string location = create(10);
  ASSERT_EQ(send(chunk(location, 0, "abc")).status, 204);
  // Without the version header the DELETE is refused and must change nothing; the next one still
  // finds the upload.
  EXPECT_EQ(send(request("DELETE", location, {})).status, 412);
  HttpResponse removed = send(request("DELETE", location, {kVersion}));
  EXPECT_EQ(removed.status, 204);
  EXPECT_EQ(removed.header("Tus-Resumable"), "1.0.0");
  EXPECT_TRUE(uploadFilesIn(session()).empty());
  EXPECT_EQ(head(location).status, 404);
  EXPECT_EQ(send(chunk(location, 3, "def")).status, 404);
  // Deleting again is answered like any unknown upload, not with another 204.
  EXPECT_EQ(send(request("DELETE", location, {kVersion})).status, 404);
  EXPECT_FALSE(fs::exists(session() / "big.bin"));
}

TEST_F(ResumableUpload, OfConcurrentChunksOneWinsAndTheRestGet409) {
  // Exactly the largest body that is accepted, so each transfer takes long enough for the writers
  // to overlap.
  constexpr std::size_t kChunkSize = 4 * 1024 * 1024;
  constexpr int kWriters = 6;
  // The five extra bytes keep the upload open after the winning chunk. Without them it would be
  // complete and gone, and a late writer could get 404 in place of 409.
  const std::string location = create(kChunkSize + 5);
  start();
  std::vector<std::string> bodies;
  // Each body starts from another letter, so the stored bytes tell whose chunk was taken.
  for (int i = 0; i < kWriters; ++i)
    bodies.push_back(pattern(kChunkSize, static_cast<char>('A' + i)));
  // Sized in advance: each thread writes only its own element and the vector never grows, so no
  // lock is needed.
  std::vector<int> statuses(kWriters, 0);
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // i is captured by value because the loop changes it while the threads run.
    writers.emplace_back(
        [&, i] { statuses[i] = exchange(server_->port(), chunk(location, 0, bodies[i])).status; });
  }
  for (std::thread& writer : writers)
    writer.join();

  int winner = -1;
  for (int i = 0; i < kWriters; ++i) {
    EXPECT_TRUE(statuses[i] == 204 || statuses[i] == 409) << statuses[i];
    if (statuses[i] == 204) {
      EXPECT_EQ(winner, -1) << "two chunks at one offset were both taken";
      winner = i;
    }
  }
  ASSERT_NE(winner, -1);
  EXPECT_EQ(head(location).header("Upload-Offset"), std::to_string(kChunkSize));
  ASSERT_EQ(send(chunk(location, kChunkSize, "tail!")).status, 204);
  // Compares inside EXPECT_TRUE so that a failure does not print megabytes. Equality with the
  // winner's body shows that no refused chunk left bytes in the file.
  EXPECT_TRUE(readStored("docs/alice/s1/big.bin") == bodies[winner] + "tail!");
}

TEST_F(ResumableUpload, AnUploadOutlivesItsServerAndMovesBetweenInstances) {
  const std::string location = create(9);
  ASSERT_EQ(send(chunk(location, 0, "abc")).status, 204);
  server_.reset();  // killed, as a crash would
  start();
  // The new process can know the offset 3 only from what is on disk.
  EXPECT_EQ(head(location).header("Upload-Offset"), "3");
  ASSERT_EQ(send(chunk(location, 3, "def")).status, 204);

  // A second instance on the same folder continues where the first left off.
  ServerProcess other(dir_.path());
  // Both servers run at once here. The second one reports 6, which includes the chunk that the
  // first one took after its restart.
  HttpResponse offset = exchange(other.port(), offsetQuery(location), true);
  EXPECT_EQ(offset.header("Upload-Offset"), "6");
  HttpResponse last = exchange(other.port(), chunk(location, 6, "ghi"));
  EXPECT_EQ(last.status, 204);
  EXPECT_EQ(last.header("Upload-Stored-Name"), "big.bin");
  EXPECT_EQ(readStored("docs/alice/s1/big.bin"), "abcdefghi");
  // The first instance must notice that the upload was finished elsewhere, so it cannot rely on
  // what it remembers.
  EXPECT_EQ(head(location).status, 404);
}

TEST_F(ResumableUpload, AFolderInTheWayOfTheFinalNameFailsTheLastChunk) {
  // A file cannot replace a folder of the same name. The creation still succeeds; the error comes
  // with the chunk that completes the upload.
  fs::create_directories(at("docs/alice/s1/big.bin"));
  const std::string location = create(3);
  HttpResponse last = send(chunk(location, 0, "abc"));
  EXPECT_EQ(last.status, 500);
  EXPECT_EQ(last.body, "cannot save file big.bin");
  // The folder in the way must survive the failed save.
  EXPECT_TRUE(fs::is_directory(at("docs/alice/s1/big.bin")));
}

TEST(ResumableUploadOnASmallDisk, RefusesWhatCannotFitAndRollsBackAFailedChunk) {
  if (targetIsWindows()) GTEST_SKIP() << "the small disk is a Linux mount namespace";
  TempDir dir;
  constexpr std::size_t kDisk = 4 << 20;
  std::string why;
  std::unique_ptr<SmallDiskServer> server = SmallDiskServer::start(dir.path(), kDisk, why);
  // A machine that cannot mount the disk skips the test and gives the reason instead of failing.
  if (!server) GTEST_SKIP() << "no small disk can be mounted here (" << why << ")";
  const int port = server->port();

  // 8 MiB on a 4 MiB disk can never fit, so the creation itself is refused and leaves no upload
  // files.
  HttpResponse tooLarge = quillbox::testing::exchange(port, creation(8 << 20));
  EXPECT_EQ(tooLarge.status, 507);
  EXPECT_EQ(tooLarge.body, "not enough disk space for the upload");
  EXPECT_TRUE(uploadFilesIn(server->inside("docs/alice/s1")).empty());

  // It fits when created; then something else takes the space.
  HttpResponse created = quillbox::testing::exchange(port, creation(3 << 20));
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string location = created.header("Location").value_or("");
  ASSERT_EQ(quillbox::testing::exchange(port, chunk(location, 0, pattern(1 << 20, 'a'))).status,
            204);
  {
    // The block around the stream closes it before the next request, so its data is written out
    // and the file can be removed later.
    std::ofstream filler(server->inside("docs/filler"), std::ios::binary);
    const std::string block(64 * 1024, 'f');
    // Writes 64 KiB at a time until a write fails on the full disk; that failure ends the loop.
    while (filler.write(block.data(), block.size())) {
    }
  }
  HttpResponse failed =
      quillbox::testing::exchange(port, chunk(location, 1 << 20, pattern(2 << 20, 'b')));
  // The space runs out while the chunk is being stored, so this is a failed save with 500 and not
  // the 507 of the check at creation.
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "cannot save file big.bin");
  // The bytes that did not all fit are not counted: the chunk can be sent again once there is
  // room.
  EXPECT_EQ(quillbox::testing::exchange(port, offsetQuery(location), true).header("Upload-Offset"),
            "1048576");
  // Makes room again, so the same chunk can be repeated at the same offset.
  fs::remove(server->inside("docs/filler"));
  HttpResponse last =
      quillbox::testing::exchange(port, chunk(location, 1 << 20, pattern(2 << 20, 'b')));
  EXPECT_EQ(last.status, 204) << last.body;
  EXPECT_EQ(last.header("Upload-Stored-Name"), "big.bin");
  // 1 MiB from the first chunk and 2 MiB from the repeated one make 3 MiB; bytes left over from
  // the failed try would make the file longer.
  EXPECT_EQ(fs::file_size(server->inside("docs/alice/s1/big.bin")), 3u << 20);
}

}  // namespace
}  // namespace quillbox::testing
