/*
 * Checks the text formats of resumable uploads: the base64 values and key list of the metadata
 * header, the URL path of an upload and the names of its files. The parsers answer with an
 * optional, so a table row pairs an input with a value, or with nullopt for a refusal. For paths
 * and file names the text is first built from an id and then parsed back.
 */
#include "attachments/resumable/upload_metadata.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "attachments/resumable/upload_location.hpp"
#include "platform/paths.hpp"

namespace quillbox::attachments::resumable {
namespace {

using Pairs = std::map<std::string, std::string>;

TEST(DecodeBase64, AcceptsCanonicalTextWithOrWithoutPadding) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  // In YQ the sextets are 24 and 16: the first eight bits make 0x61, the letter a, and the four
  // left over are zero, so the padding can be dropped. YR ends in sextet 17, which leaves 0001
  // over.
  for (const Case& c : {
           Case{"", ""}, Case{"YQ==", "a"}, Case{"YQ", "a"}, Case{"YWI=", "ab"},
           Case{"YWJj", "abc"}, Case{"w6k=", "\xc3\xa9"}, Case{"+/+/", "\xfb\xff\xbf"},
           Case{"Y", std::nullopt},      // a lone sextet is no byte
           Case{"YQ=", std::nullopt},    // padding that does not fill the group
           Case{"YQ===", std::nullopt},  // too much padding
           Case{"Y=Q=", std::nullopt},   // padding inside
           Case{"YR==", std::nullopt},   // stray bits after the last byte
           Case{"YW J", std::nullopt},   // blank inside
           Case{"YW-_", std::nullopt},   // the URL alphabet is another encoding
       }) {
    EXPECT_EQ(decodeBase64(c.text), c.bytes) << c.text;
  }
}

TEST(ParseUploadMetadata, ReadsPairsAndRefusesMalformedHeaders) {
  struct Case {
    std::string header;
    std::optional<Pairs> pairs;
  };
  // A key without a value yields an empty string, which is not a refusal, and an empty header
  // yields an empty map. Keys differ by case, so User and user can stand together. A blank after a
  // comma is accepted.
  for (const Case& c : {
           Case{"", Pairs{}},
           Case{"filename d29ybGQ=", Pairs{{"filename", "world"}}},
           Case{"user YQ==,session Yg==,is_confidential",
                Pairs{{"user", "a"}, {"session", "b"}, {"is_confidential", ""}}},
           Case{"user YQ==, session Yg==", Pairs{{"user", "a"}, {"session", "b"}}},
           Case{"User YQ==,user Yg==", Pairs{{"User", "a"}, {"user", "b"}}},
           Case{"user YQ==,user Yg==", std::nullopt},      // a key twice
           Case{"user YQ==,,session Yg==", std::nullopt},  // an empty pair
           Case{"user !!!", std::nullopt},
           Case{"user YQ== Yg==", std::nullopt},
           Case{",", std::nullopt},
       }) {
    EXPECT_EQ(parseUploadMetadata(c.header), c.pairs) << c.header;
  }
}

TEST(UploadUrlPath, RoundTripsAndTakesOnlyExactTokens) {
  const std::string id = newUploadId();
  ASSERT_EQ(id.size(), 32u);
  EXPECT_NE(id, newUploadId());
  // Without a property level prop stays empty and the path has one segment fewer.
  UploadLocation location{"alice", "s-42", platform::kHasPropLevel ? "p7" : "", id};
  std::string path = uploadUrlPath(location);
  EXPECT_EQ(path, platform::kHasPropLevel ? "/tus/alice/s-42/p7/" + id : "/tus/alice/s-42/" + id);
  std::optional<UploadLocation> parsed = parseUploadUrlPath(path + "/");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->user, "alice");
  EXPECT_EQ(parsed->session, "s-42");
  EXPECT_EQ(parsed->prop, location.prop);
  EXPECT_EQ(parsed->id, id);
  // The prefix also matches in upper case, and a path without a property segment parses on either
  // kind of platform.
  EXPECT_TRUE(parseUploadUrlPath("/TUS/alice/s-42/" + id));

  // Here id.substr(1) has 31 characters, one too few, and a%2Fb is refused rather than decoded
  // into a user with a slash.
  for (const std::string& bad :
       std::vector<std::string>{"/tus/alice/" + id, "/tus/.alice/s/" + id, "/tus/a%2Fb/s/" + id,
                                "/tus/a/s/" + id.substr(1), "/tus//s/" + id, "/tus/a/s/p/q/" + id,
                                "/tusx/a/s/" + id, "/tus"}) {
    EXPECT_FALSE(parseUploadUrlPath(bad)) << bad;
  }
}

TEST(UploadFileNames, BeginWithABlankAndNameTheirUpload) {
  const std::string id(32, 'a');
  bool isState = false;
  EXPECT_EQ(stateFileName(id), " tus-" + id + ".info");
  EXPECT_EQ(uploadIdOfFileName(stateFileName(id), isState), id);
  EXPECT_TRUE(isState);
  // isState is still true from the call before, so the next check passes only if this call writes
  // false for a data file.
  EXPECT_EQ(uploadIdOfFileName(dataFileName(id), isState), id);
  EXPECT_FALSE(isState);
  for (const std::string& other :
       std::vector<std::string>{"tus-" + id + ".info", " tus-" + id + ".tmp", " tus-abc.part",
                                " staged-0123", "report.pdf"}) {
    EXPECT_FALSE(uploadIdOfFileName(other, isState)) << other;
  }
}

}  // namespace
}  // namespace quillbox::attachments::resumable
