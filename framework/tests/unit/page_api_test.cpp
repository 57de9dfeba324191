#include "framework/page_api.hpp"
#include "framework/invoke.hpp"
#include "framework/paths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace velmor::framework {
namespace {

TEST(ChannelReference, AcceptsOnlyThePrefixAndADecimalId) {
  const std::vector<std::pair<std::string, std::optional<uint32_t>>> cases = {
      {"__CHANNEL__:7", 7u},
      {"__CHANNEL__:0", 0u},
      {"__CHANNEL__:4294967295", 4294967295u},
      {"__CHANNEL__:4294967296", std::nullopt},  // beyond 32 bits
      {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:-1", std::nullopt},
      {"__CHANNEL__:+1", std::nullopt},
      {"__CHANNEL__: 1", std::nullopt},
      {"__CHANNEL__:1 ", std::nullopt},
      {"__CHANNEL__:1x", std::nullopt},
      {"__channel__:1", std::nullopt},
      {"CHANNEL:1", std::nullopt},
      {"1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_channel_reference(text), expected) << text;
  }
}

TEST(LocalOrigin, BuildsAndRecognisesLocalUrls) {
  EXPECT_EQ(local_url("index.html"), "velmor-local://localhost/index.html");
  EXPECT_EQ(local_url("/index.html?to=x"), "velmor-local://localhost/index.html?to=x");
  EXPECT_TRUE(is_local_url("velmor-local://localhost/index.html"));
  EXPECT_TRUE(is_local_url("velmor-local://localhost"));
  EXPECT_FALSE(is_local_url("velmor-local://localhost.evil.example/index.html"));
  EXPECT_FALSE(is_local_url("https://localhost/index.html"));
  EXPECT_FALSE(is_local_url("velmor-local://other/index.html"));
}

TEST(LocalOrigin, ContentTypeFollowsTheExtension) {
  EXPECT_EQ(content_type_for_path("/index.html"), "text/html");
  EXPECT_EQ(content_type_for_path("/error-bar.js"), "text/javascript");
  EXPECT_EQ(content_type_for_path("/a.b/file"), "application/octet-stream");
  EXPECT_EQ(content_type_for_path("/"), "application/octet-stream");
}

TEST(PageApiScript, TheApiNamesItsGlobalAndTheBridgeItsHandlers) {
  const std::string script(page_api_script());
  EXPECT_THAT(script, ::testing::HasSubstr("__VELMOR__"));
  EXPECT_THAT(script, ::testing::HasSubstr(std::string(kChannelFetchCommand)));
  // The page API never reaches the program itself.
  EXPECT_THAT(script, ::testing::Not(::testing::HasSubstr("messageHandlers")));
  const std::string bridge(page_bridge_script());
  EXPECT_THAT(bridge, ::testing::HasSubstr(std::string("handlers.") + kBridgeHandler + ";"));
  EXPECT_THAT(bridge,
              ::testing::HasSubstr(std::string("handlers.") + kKeyHandler + ".postMessage"));
}

TEST(UserDirs, FollowXdgVariablesThenHome) {
  struct Case {
    UserDir kind;
    std::map<std::string, std::string> env;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {UserDir::Config, {{"HOME", "/home/u"}}, "/home/u/.config/app.id"},
      {UserDir::Config, {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}}, "/cfg/app.id"},
      {UserDir::Config, {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}}, "/home/u/.config/app.id"},
      {UserDir::Config,
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "rel"}},
       "/home/u/.config/app.id"},
      {UserDir::Data, {{"HOME", "/home/u"}}, "/home/u/.local/share/app.id"},
      {UserDir::Cache, {{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "/c"}}, "/c/app.id"},
      {UserDir::Config, {}, std::nullopt},
      {UserDir::Config, {{"HOME", ""}}, std::nullopt},
      {UserDir::Config, {{"HOME", "relative"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto env = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    auto got = resolve_user_dir(c.kind, "app.id", env);
    // Without a usable HOME the account's home folder serves.
    auto with_account = resolve_user_dir(c.kind, "app.id", env, std::string("/home/acct"));
    ASSERT_TRUE(with_account.ok());
    if (c.expected) {
      EXPECT_EQ(with_account->string(), *c.expected);
    } else {
      EXPECT_TRUE(with_account->string().starts_with("/home/acct/"));
    }
    if (c.expected) {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(got->string(), *c.expected);
    } else {
      EXPECT_FALSE(got.ok());
    }
  }
}

}  // namespace
}  // namespace velmor::framework
