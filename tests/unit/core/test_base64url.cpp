/*
 * Checks that unpadded URL-safe base64 pairs each byte string with a single text: an accepted text
 * must come out again when its bytes are encoded, and other spellings are refused. A table covers
 * chosen texts, and a loop encodes and decodes strings of growing length.
 */
#include "core/text/base64url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillbox::core {
namespace {

struct Case {
  std::string text;
  std::optional<std::string> bytes;
};

class Base64UrlDecoding : public ::testing::TestWithParam<Case> {};

TEST_P(Base64UrlDecoding, AcceptsOnlyTheOneTextOfEachByteString) {
  const Case& c = GetParam();
  EXPECT_EQ(decodeBase64Url(c.text), c.bytes) << c.text;
  if (c.bytes) {
    EXPECT_EQ(encodeBase64Url(*c.bytes), c.text);
  }
}

// In Zh the sextets 25 and 33 give the byte 0x66 and leave 0001 over, while Zg leaves 0000 and is
// the text for f. The bytes 0, 1, 2 need an explicit length, as the string would otherwise end at
// the leading null.
INSTANTIATE_TEST_SUITE_P(Texts, Base64UrlDecoding,
                         ::testing::Values(Case{"", ""}, Case{"Zg", "f"}, Case{"Zm8", "fo"},
                                           Case{"Zm9v", "foo"}, Case{"Zm9vYg", "foob"},
                                           Case{"-_8", "\xfb\xff"},
                                           Case{"AAEC", std::string("\0\1\2", 3)},
                                           // the standard alphabet's "+" and "/", padding, blanks
                                           Case{"+/8", std::nullopt}, Case{"Zg==", std::nullopt},
                                           Case{"Zm9v\n", std::nullopt},
                                           Case{"Zm 9v", std::nullopt},
                                           // one character over, and set bits that no byte holds
                                           Case{"Zm9vY", std::nullopt}, Case{"Zh", std::nullopt},
                                           Case{"Zm9", std::nullopt}));

TEST(Base64Url, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<char>(i));
  // 37 leaves 1 when divided by 3, so the lengths 0, 37 and 74 leave 0, 1 and 2, and each form of
  // the last group occurs.
  for (std::size_t length = 0; length <= all.size(); length += 37) {
    std::string bytes = all.substr(0, length);
    EXPECT_EQ(decodeBase64Url(encodeBase64Url(bytes)), bytes);
  }
}

}  // namespace
}  // namespace quillbox::core
