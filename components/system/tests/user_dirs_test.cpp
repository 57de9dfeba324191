/*
 * Checks how user and data folders are chosen from the environment and the account's home. Most
 * cases use a fixed environment and a made-up account home, so the variables of the machine do not
 * matter. One test reads the real account and needs the user running it to have an entry there.
 */
#include "system/user_dirs.hpp"

#include <gtest/gtest.h>

namespace velmor::system {
namespace {

// Each environment is resolved twice, without an account home and with one. A row that expects a
// path must give it both times, which shows that the account never overrides the environment.
TEST(UserDirs, FollowXdgVariablesThenHomeThenTheAccount) {
  struct Case {
    UserDir kind;
    std::map<std::string, std::string, std::less<>> env;
    std::optional<std::string> expected;  // none: only the account's home serves
  };
  // Empty and relative values are listed beside missing ones because all three must fall through
  // to the next source. A row with only XDG_STATE_HOME shows that no home is needed then.
  const std::vector<Case> cases = {
      {UserDir::Config, {{"HOME", "/home/u"}}, "/home/u/.config/app.id"},
      {UserDir::Config, {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}}, "/cfg/app.id"},
      {UserDir::Config, {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}}, "/home/u/.config/app.id"},
      {UserDir::Config,
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "rel"}},
       "/home/u/.config/app.id"},
      {UserDir::Data, {{"HOME", "/home/u"}}, "/home/u/.local/share/app.id"},
      {UserDir::Cache, {{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "/c"}}, "/c/app.id"},
      {UserDir::State, {{"HOME", "/home/u"}}, "/home/u/.local/state/app.id"},
      {UserDir::State, {{"XDG_STATE_HOME", "/s"}}, "/s/app.id"},
      {UserDir::Config, {}, std::nullopt},
      {UserDir::Config, {{"HOME", ""}}, std::nullopt},
      {UserDir::Config, {{"HOME", "relative"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const EnvLookup env = fixed_environment(c.env);
    auto got = resolve_user_dir(c.kind, "app.id", env, std::nullopt);
    auto with_account = resolve_user_dir(c.kind, "app.id", env, std::string("/home/acct"));
    // Must succeed for every row, as the account's home is the last resort even when the
    // environment is empty.
    ASSERT_TRUE(with_account.ok());
    if (c.expected) {
      EXPECT_EQ(with_account->string(), *c.expected);
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(got->string(), *c.expected);
    } else {
      // Only the start is compared, since the folder below the home depends on the kind.
      EXPECT_TRUE(with_account->string().starts_with("/home/acct/")) << with_account->string();
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text, "unknown path");
    }
    // An account home that is no absolute path serves nowhere.
    EXPECT_EQ(user_dir(c.kind, env, std::string("acct")).has_value(), c.expected.has_value());
  }
}

TEST(UserDirs, TheHomeFolderFallsBackToThePasswordDatabase) {
  EXPECT_EQ(home_dir(fixed_environment({{"HOME", "/home/u"}})), std::filesystem::path("/home/u"));
  const auto account = account_home_dir();
  ASSERT_TRUE(account.has_value()) << "the test user has an entry in the password database";
  // HOME is set but relative, so it is passed over like a missing one. The expected path comes
  // from the same lookup, so no home folder is written into the test.
  EXPECT_EQ(home_dir(fixed_environment({{"HOME", "x"}})), std::filesystem::path(*account));
  EXPECT_EQ(user_dir(UserDir::Config, fixed_environment({})),
            std::filesystem::path(*account) / ".config");
}

// Each row also checks that the name is appended to every folder kept, in the order of the
// variable. A slash at the end of a folder is not doubled: "/opt/b/" gives "/opt/b/icons".
TEST(DataDirs, SplitXdgDataDirsKeepingAbsoluteFolders) {
  using Paths = std::vector<std::filesystem::path>;
  const std::vector<std::pair<std::optional<std::string>, Paths>> cases = {
      {std::nullopt, {"/usr/local/share/icons", "/usr/share/icons"}},
      {"", {"/usr/local/share/icons", "/usr/share/icons"}},
      {"/opt/a:/opt/b/", {"/opt/a/icons", "/opt/b/icons"}},
      {"::relative:/x::", {"/x/icons"}},
      {"relative", {}},
  };
  for (const auto& [value, expected] : cases) {
    std::map<std::string, std::string, std::less<>> vars;
    // Left out of the map for the first row, so that an unset variable and an empty one are tested
    // apart; both give the defaults.
    if (value) vars["XDG_DATA_DIRS"] = *value;
    EXPECT_EQ(data_dirs(fixed_environment(vars), "icons"), expected) << value.value_or("unset");
  }
}

// The plain lookup tells an empty variable from an unset one, while non_empty and
// env_absolute_path treat the empty one as missing. A relative value passes non_empty but not
// env_absolute_path.
TEST(Environment, NonEmptyAndAbsoluteValues) {
  const EnvLookup env = fixed_environment({{"EMPTY", ""}, {"REL", "a/b"}, {"ABS", "/a"}});
  EXPECT_EQ(env("EMPTY"), "");
  EXPECT_EQ(env("UNSET"), std::nullopt);
  EXPECT_EQ(non_empty(env, "EMPTY"), std::nullopt);
  EXPECT_EQ(non_empty(env, "REL"), "a/b");
  EXPECT_EQ(env_absolute_path(env, "REL"), std::nullopt);
  EXPECT_EQ(env_absolute_path(env, "ABS"), std::filesystem::path("/a"));
  EXPECT_EQ(env_absolute_path(env, "EMPTY"), std::nullopt);
}

}  // namespace
}  // namespace velmor::system
