#include "attachments/content_decoding.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "support/compression.hpp"

namespace quillbox::attachments {
namespace {

using quillbox::testing::gzipOf;
using quillbox::testing::zlibOf;

using namespace std::string_literals;

// Brotli streams made once with the reference encoder at quality 11 (no encoder is linked).
const std::string kBrotliText = "hello, brotli";
const std::string kBrotliOfText =
    "\x0b\x06\x80\x68\x65\x6c\x6c\x6f\x2c\x20\x62\x72\x6f\x74\x6c\x69\x03"s;
const std::size_t kBrotliZerosSize = 1 << 20;
const std::string kBrotliOfZeros = "\x5b\xff\xff\x8f\x7f\x02\x20\x1e\x0b\x04\x72\xef\x1f\x00"s;

// Text that compresses only moderately, so that the output buffer has to grow several times.
std::string mixedText(std::size_t size) {
  std::string text;
  unsigned state = 12345;
  while (text.size() < size) {
    state = state * 1103515245 + 12345;
    text += "word" + std::to_string(state % 5000) + (state % 7 == 0 ? "\n" : " ");
  }
  text.resize(size);
  return text;
}

std::string flipped(std::string data, std::size_t at) {
  data[at] = static_cast<char>(data[at] ^ 0x55);
  return data;
}

TEST(Decompress, RoundTripsEachCoding) {
  const std::string text = mixedText(300 * 1024);
  EXPECT_EQ(decompress(Coding::gzip, gzipOf(text)), text);
  EXPECT_EQ(decompress(Coding::deflate, zlibOf(text)), text);
  EXPECT_EQ(decompress(Coding::brotli, kBrotliOfText), kBrotliText);
  EXPECT_EQ(decompress(Coding::gzip, gzipOf("")), "");
  EXPECT_EQ(decompress(Coding::brotli, kBrotliOfZeros), std::string(kBrotliZerosSize, '\0'));
}

TEST(Decompress, JoinsConsecutiveGzipMembers) {
  EXPECT_EQ(decompress(Coding::gzip, gzipOf("first, ") + gzipOf("second")), "first, second");
}

struct CorruptCase {
  const char* label;
  Coding coding;
  std::string data;
};

class DecompressCorrupt : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(DecompressCorrupt, GivesNothing) {
  EXPECT_EQ(decompress(GetParam().coding, GetParam().data), std::nullopt);
}

const std::string kSample = mixedText(4096);

INSTANTIATE_TEST_SUITE_P(
    Table, DecompressCorrupt,
    ::testing::Values(
        CorruptCase{"empty gzip", Coding::gzip, ""}, CorruptCase{"empty zlib", Coding::deflate, ""},
        CorruptCase{"empty brotli", Coding::brotli, ""},
        CorruptCase{"not compressed", Coding::gzip, kSample},
        CorruptCase{"gzip truncated", Coding::gzip, gzipOf(kSample).substr(0, 100)},
        CorruptCase{"gzip without its trailer", Coding::gzip,
                    gzipOf(kSample).substr(0, gzipOf(kSample).size() - 4)},
        CorruptCase{"gzip with a bad checksum", Coding::gzip,
                    flipped(gzipOf(kSample), gzipOf(kSample).size() - 6)},
        CorruptCase{"gzip with a damaged stream", Coding::gzip, flipped(gzipOf(kSample), 40)},
        CorruptCase{"gzip followed by garbage", Coding::gzip, gzipOf(kSample) + "xyz"},
        CorruptCase{"gzip followed by a zero byte", Coding::gzip, gzipOf(kSample) + "\0"s},
        CorruptCase{"zlib data as gzip", Coding::gzip, zlibOf(kSample)},
        CorruptCase{"gzip data as zlib", Coding::deflate, gzipOf(kSample)},
        CorruptCase{"zlib truncated", Coding::deflate, zlibOf(kSample).substr(0, 100)},
        CorruptCase{"zlib followed by garbage", Coding::deflate, zlibOf(kSample) + "x"},
        CorruptCase{"zlib followed by a second stream", Coding::deflate, zlibOf("a") + zlibOf("b")},
        CorruptCase{"brotli truncated", Coding::brotli, kBrotliOfText.substr(0, 10)},
        CorruptCase{"brotli followed by garbage", Coding::brotli, kBrotliOfText + "x"},
        CorruptCase{"gzip data as brotli", Coding::brotli, gzipOf(kSample)}),
    [](const auto& info) {
      std::string name = info.param.label;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(Decompress, StopsAtTheLimit) {
  const std::string text = mixedText(100 * 1024);
  for (Coding coding : {Coding::gzip, Coding::deflate}) {
    std::string data = coding == Coding::gzip ? gzipOf(text) : zlibOf(text);
    EXPECT_EQ(decompress(coding, data, text.size()), text);
    EXPECT_EQ(decompress(coding, data, text.size() - 1), std::nullopt);
  }
  EXPECT_EQ(decompress(Coding::brotli, kBrotliOfText, kBrotliText.size()), kBrotliText);
  EXPECT_EQ(decompress(Coding::brotli, kBrotliOfText, kBrotliText.size() - 1), std::nullopt);
}

TEST(Decompress, RefusesBombs) {
  // A few kilobytes that inflate to 8 MiB; refused long before that with a small limit.
  const std::string zeros(8 << 20, '\0');
  const std::string gzipBomb = gzipOf(zeros);
  ASSERT_LT(gzipBomb.size(), 64u * 1024);
  EXPECT_EQ(decompress(Coding::gzip, gzipBomb, 64 * 1024), std::nullopt);
  EXPECT_EQ(decompress(Coding::gzip, gzipBomb + gzipBomb, zeros.size()), std::nullopt);
  EXPECT_EQ(decompress(Coding::deflate, zlibOf(zeros), 64 * 1024), std::nullopt);
  EXPECT_EQ(decompress(Coding::brotli, kBrotliOfZeros, 64 * 1024), std::nullopt);
}

// ---- decodeContentEncoding ----

const std::string kText = "{\"id\":\"alice\"}";

struct EncodingCase {
  const char* label;
  std::optional<std::string> contentEncoding;
  std::string body;
  std::optional<std::string> decoded;  // nullopt: unreadable
};

class DecodeContentEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(DecodeContentEncoding, AppliesTheListInOrder) {
  const EncodingCase& c = GetParam();
  std::optional<std::string_view> header;
  if (c.contentEncoding) header = *c.contentEncoding;
  DecodedBody result = decodeContentEncoding(c.body, header);
  if (!c.decoded) {
    EXPECT_FALSE(result.readable);
    return;
  }
  ASSERT_TRUE(result.readable);
  EXPECT_EQ(result.bytes, *c.decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeContentEncoding,
    ::testing::Values(
        EncodingCase{"no header", std::nullopt, kText, kText},
        EncodingCase{"gzip", "gzip", gzipOf(kText), kText},
        EncodingCase{"deflate", "deflate", zlibOf(kText), kText},
        EncodingCase{"br", "br", kBrotliOfText, kBrotliText},
        EncodingCase{"brotli", "brotli", kBrotliOfText, kBrotliText},
        EncodingCase{"gzip then br", "gzip, br", gzipOf(kBrotliOfText), kBrotliText},
        EncodingCase{"twice gzip", "gzip,gzip", gzipOf(gzipOf(kText)), kText},
        EncodingCase{"leading spaces", "  gzip,   deflate", gzipOf(zlibOf(kText)), kText},
        EncodingCase{"unknown after known", "gzip, identity", gzipOf(kText), kText},
        EncodingCase{"empty item after known", "gzip,", gzipOf(kText), kText},
        EncodingCase{"unknown first", "identity, gzip", gzipOf(kText), std::nullopt},
        EncodingCase{"empty first item", ", gzip", gzipOf(kText), std::nullopt},
        EncodingCase{"unknown alone", "identity", kText, kText},
        EncodingCase{"empty header", "", kText, kText},
        EncodingCase{"names are compared exactly", "GZIP", gzipOf(kText), gzipOf(kText)},
        EncodingCase{"trailing blank makes a name unknown", "gzip ", gzipOf(kText), gzipOf(kText)},
        EncodingCase{"x-gzip is unknown", "x-gzip", gzipOf(kText), gzipOf(kText)},
        EncodingCase{"corrupt", "gzip", kText, std::nullopt},
        EncodingCase{"second coding fails", "gzip, deflate", gzipOf(kText), std::nullopt},
        EncodingCase{"failure before an unknown item", "br, identity", gzipOf(kText),
                     std::nullopt}),
    [](const auto& info) {
      std::string name = info.param.label;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(DecodeContentEncodingLimit, BoundsTheOutputOfEveryStage) {
  const std::string zeros(100 * 1024, '\0');
  const std::size_t limit = 50 * 1024;
  // The first stage passes the bound.
  EXPECT_FALSE(decodeContentEncoding(gzipOf(zeros), "gzip, identity", limit).readable);
  // The first stage stays small; the second passes the bound.
  const std::string twice = gzipOf(gzipOf(zeros));
  ASSERT_LT(gzipOf(zeros).size(), limit);
  EXPECT_FALSE(decodeContentEncoding(twice, "gzip, gzip", limit).readable);
  EXPECT_TRUE(decodeContentEncoding(twice, "gzip, gzip", zeros.size()).readable);
}

TEST(DecodedBodyCopies, KeepPointingIntoTheirOwnBytes) {
  DecodedBody decoded = decodeContentEncoding(gzipOf("hi"), "gzip");
  DecodedBody moved = std::move(decoded);
  EXPECT_EQ(moved.bytes, "hi");
  EXPECT_EQ(moved.bytes.data(), moved.owned.data());
  DecodedBody copied = moved;
  EXPECT_EQ(copied.bytes.data(), copied.owned.data());
  DecodedBody assigned;
  assigned = copied;
  EXPECT_EQ(assigned.bytes.data(), assigned.owned.data());
  assigned = std::move(moved);
  EXPECT_EQ(assigned.bytes, "hi");
  EXPECT_EQ(assigned.bytes.data(), assigned.owned.data());

  const std::string received = "as received";
  DecodedBody view = decodeContentEncoding(received, std::nullopt);
  DecodedBody viewCopy = view;
  EXPECT_EQ(view.bytes.data(), received.data());
  EXPECT_EQ(viewCopy.bytes.data(), received.data());
}

}  // namespace
}  // namespace quillbox::attachments
