#include "core/text/url_encoding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillbox::core {
namespace {

using namespace std::string_literals;

struct DecodeCase {
  std::string text;
  bool plusIsSpace;
  std::string decoded;
};

class PercentDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PercentDecode, DecodesValidEscapesAndKeepsTheRest) {
  EXPECT_EQ(percentDecode(GetParam().text, GetParam().plusIsSpace), GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PercentDecode,
    ::testing::Values(DecodeCase{"", true, ""}, DecodeCase{"plain", true, "plain"},
                      DecodeCase{"a%20b", true, "a b"}, DecodeCase{"%41%42", true, "AB"},
                      DecodeCase{"%2f%2F", true, "//"},
                      DecodeCase{"%e2%82%ac", true, "\xe2\x82\xac"}, DecodeCase{"%00", true, "\0"s},
                      DecodeCase{"%41", false, "A"}, DecodeCase{"%", true, "%"},
                      DecodeCase{"%4", true, "%4"}, DecodeCase{"100%", true, "100%"},
                      DecodeCase{"%zz", true, "%zz"}, DecodeCase{"%4g", true, "%4g"},
                      DecodeCase{"%%41", true, "%A"}, DecodeCase{"%+", true, "% "},
                      DecodeCase{"a+b", true, "a b"}, DecodeCase{"a+b", false, "a+b"},
                      DecodeCase{"%2B+", true, "+ "}));

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairsOf(std::string_view text) {
  Pairs pairs;
  forEachFormPair(text, [&](std::string& key, std::string& value) {
    pairs.emplace_back(key, value);
    return true;
  });
  return pairs;
}

TEST(ForEachFormPair, SplitsAtAmpersandAndFirstEquals) {
  EXPECT_EQ(pairsOf("a=1&b=2"), (Pairs{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(pairsOf("a=b=c"), (Pairs{{"a", "b=c"}}));
  EXPECT_EQ(pairsOf("a&b="), (Pairs{{"a", ""}, {"b", ""}}));
  EXPECT_EQ(pairsOf("=v"), (Pairs{{"", "v"}}));
  EXPECT_EQ(pairsOf("&&a=1&"), (Pairs{{"a", "1"}}));
  EXPECT_EQ(pairsOf(""), Pairs{});
  EXPECT_EQ(pairsOf("a;b=1"), (Pairs{{"a;b", "1"}}));
}

TEST(ForEachFormPair, DecodesKeysAndValuesAfterSplitting) {
  EXPECT_EQ(pairsOf("a%3Db=c%26d&x+y=1+2"), (Pairs{{"a=b", "c&d"}, {"x y", "1 2"}}));
}

TEST(ForEachFormPair, StopsWhenTheVisitorSaysSo) {
  Pairs seen;
  forEachFormPair("a=1&b=2&c=3", [&](std::string& key, std::string& value) {
    seen.emplace_back(key, value);
    return key != "b";
  });
  EXPECT_EQ(seen, (Pairs{{"a", "1"}, {"b", "2"}}));
}

struct FirstValueCase {
  std::string text;
  std::string key;
  std::optional<std::string> value;
};

class FirstFormValue : public ::testing::TestWithParam<FirstValueCase> {};

TEST_P(FirstFormValue, LooksAtTheFirstPairWithTheKeyOnly) {
  EXPECT_EQ(firstFormValue(GetParam().text, GetParam().key), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Table, FirstFormValue,
                         ::testing::Values(FirstValueCase{"id=a&id=b", "id", "a"},
                                           FirstValueCase{"id=&id=bob", "id", ""},
                                           FirstValueCase{"id&id=bob", "id", ""},
                                           FirstValueCase{"x=1&id=a+b%21", "id", "a b!"},
                                           FirstValueCase{"i%64=a", "id", "a"},
                                           FirstValueCase{"user+name=a", "user name", "a"},
                                           FirstValueCase{"ID=a&Id=b", "id", std::nullopt},
                                           FirstValueCase{"idx=a&xid=b", "id", std::nullopt},
                                           FirstValueCase{"", "id", std::nullopt}));

}  // namespace
}  // namespace quillbox::core
