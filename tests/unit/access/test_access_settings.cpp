#include "access/access_settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace quillbox::access {
namespace {

std::optional<AccessSettings> settingsOf(const std::map<std::string, std::string>& variables) {
  return accessSettingsOf([&](const char* name) -> const char* {
    auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  });
}

TEST(AccessSettings, CheckingIsOffWithoutAKeyFile) {
  EXPECT_FALSE(settingsOf({}).has_value());
  EXPECT_FALSE(settingsOf({{"QUILLBOX_AUTH_KEYS", ""}, {"QUILLBOX_AUTH_ISSUER", "x"}}).has_value());
}

TEST(AccessSettings, OptionalValuesThatAreEmptyCountAsUnset) {
  std::optional<AccessSettings> settings = settingsOf({{"QUILLBOX_AUTH_KEYS", "keys.json"},
                                                       {"QUILLBOX_AUTH_ISSUER", ""},
                                                       {"QUILLBOX_AUTH_USER_CLAIM", ""}});
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->keyFile, "keys.json");
  EXPECT_FALSE(settings->rules.issuer.has_value());
  EXPECT_FALSE(settings->rules.audience.has_value());
  EXPECT_EQ(settings->rules.userClaim, "sub");
}

TEST(AccessSettings, EveryValueIsTakenAsItIs) {
  std::optional<AccessSettings> settings = settingsOf({{"QUILLBOX_AUTH_KEYS", "/etc/q/jwks.json"},
                                                       {"QUILLBOX_AUTH_ISSUER", "https://id.test/"},
                                                       {"QUILLBOX_AUTH_AUDIENCE", "api"},
                                                       {"QUILLBOX_AUTH_USER_CLAIM", "email"}});
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->rules.issuer, "https://id.test/");
  EXPECT_EQ(settings->rules.audience, "api");
  EXPECT_EQ(settings->rules.userClaim, "email");
}

}  // namespace
}  // namespace quillbox::access
