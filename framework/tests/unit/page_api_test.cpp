/*
 * Checks the helpers between a page and the program: channel references, addresses of the local
 * origin, content types and the two page scripts. The tests call free functions on fixed text and
 * share no state, so they can run in any order. The scripts are only searched as text and not run.
 */
#include "framework/page_api.hpp"
#include "framework/invoke.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace velmor::framework {
namespace {

TEST(ChannelReference, AcceptsOnlyThePrefixAndADecimalId) {
  // What follows the prefix must be digits to the very end, so a sign, a blank or a trailing
  // letter gives no id. 4294967295 is the largest id; the next number is refused, not wrapped to
  // 0.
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
  // A leading slash is not doubled, and the query stays.
  EXPECT_EQ(local_url("/index.html?to=x"), "velmor-local://localhost/index.html?to=x");
  EXPECT_TRUE(is_local_url("velmor-local://localhost/index.html"));
  EXPECT_TRUE(is_local_url("velmor-local://localhost"));
  // Comparing only the beginning would accept this address; the host has to end right after
  // "localhost".
  EXPECT_FALSE(is_local_url("velmor-local://localhost.evil.example/index.html"));
  EXPECT_FALSE(is_local_url("https://localhost/index.html"));
  EXPECT_FALSE(is_local_url("velmor-local://other/index.html"));
}

TEST(LocalOrigin, ContentTypeFollowsTheExtension) {
  EXPECT_EQ(content_type_for_path("/index.html"), "text/html");
  EXPECT_EQ(content_type_for_path("/error-bar.js"), "text/javascript");
  // The dot belongs to a folder, and the last segment has no extension.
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
  // The semicolon pins the end of the name, so a longer handler name that begins alike does not
  // match.
  EXPECT_THAT(bridge, ::testing::HasSubstr(std::string("handlers.") + kBridgeHandler + ";"));
  EXPECT_THAT(bridge,
              ::testing::HasSubstr(std::string("handlers.") + kKeyHandler + ".postMessage"));
}

}  // namespace
}  // namespace velmor::framework
