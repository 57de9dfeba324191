/*
 * Checks how an agent's folders follow from the environment, how its status is read from disk, and
 * how names, statuses and skill files pass through JSON. agent_home_folder turns an environment
 * into a home, the path functions turn that home into per-agent paths, and agent_skill_status uses
 * such paths to tell a detected agent from an installed skill. The AgentSkillsStatus tests work on
 * real files under home_, and a status query must leave that tree as it was. Failing cases compare
 * exact error text, so rewording a message breaks them.
 */
#include <gtest/gtest.h>

#include "app/agent_skills/agents.hpp"
#include "unit/agent_skills_fixture.hpp"

namespace velmor::agent_skills {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

TEST(AgentSkillsHome, HomeThenUserProfileAndEmptyCountsAsUnset) {
  struct Case {
    AgentEnvironment env;
    // nullopt means that the lookup must fail with the error text checked below.
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      {{.home = "/h", .user_profile = "/u"}, "/h"},
      {{.user_profile = "/u"}, "/u"},
      {{.home = "", .user_profile = "/u"}, "/u"},
      // Used as given: no trimming, no check that it exists.
      {{.home = " /nowhere "}, " /nowhere "},
      {{}, std::nullopt},
      {{.home = "", .user_profile = ""}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto home = agent_home_folder(c.env);
    if (c.folder) {
      // Stops the test here on failure, because the next line dereferences the result.
      ASSERT_TRUE(home) << *c.folder;
      EXPECT_EQ(home->folder, fs::path(*c.folder));
    } else {
      ASSERT_FALSE(home);
      EXPECT_EQ(home.error().text, "Velmor could not find your home folder.");
    }
  }
}

TEST(AgentSkillsHome, ProcessEnvironmentIsReadAsItStands) {
  // Set to empty rather than removed: from_process must keep "" apart from nullopt and leave the
  // fallback to agent_home_folder.
  const app::testing::ScopedEnv home("HOME", "");
  const app::testing::ScopedEnv user_profile("USERPROFILE", "/profile");
  const app::testing::ScopedEnv xdg_config_home("XDG_CONFIG_HOME", std::nullopt);
  const auto env = AgentEnvironment::from_process();
  EXPECT_EQ(env.home, std::optional<std::string>(""));
  EXPECT_EQ(env.user_profile, std::optional<std::string>("/profile"));
  EXPECT_EQ(env.xdg_config_home, std::nullopt);
  // The empty HOME is passed over only at this step, which gives /profile.
  EXPECT_EQ(agent_home_folder(env)->folder, fs::path("/profile"));
}

TEST(AgentSkillsLocations, PerAgent) {
  // No XDG value is given, so OpenCode lands in .config under the home folder.
  const AgentHome home{.folder = "/home/me"};
  struct Case {
    AgentKind agent;
    // The MCP config does not always sit inside config_dir: for Claude Code it is .claude.json
    // beside the .claude folder, so one path cannot be built from the other.
    std::string config_dir, mcp_config, skill_dir;
  };
  const Case cases[] = {
      {AgentKind::ClaudeCode, "/home/me/.claude", "/home/me/.claude.json",
       "/home/me/.claude/skills/velmor"},
      {AgentKind::Codex, "/home/me/.codex", "/home/me/.codex/config.toml",
       "/home/me/.codex/skills/velmor"},
      {AgentKind::Cursor, "/home/me/.cursor", "/home/me/.cursor/mcp.json",
       "/home/me/.cursor/skills/velmor"},
      {AgentKind::OpenCode, "/home/me/.config/opencode", "/home/me/.config/opencode/opencode.json",
       "/home/me/.config/opencode/skills/velmor"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(agent_config_dir(c.agent, home).string(), c.config_dir);
    EXPECT_EQ(agent_mcp_config_path(c.agent, home).string(), c.mcp_config);
    EXPECT_EQ(agent_skill_dir(c.agent, home).string(), c.skill_dir);
  }
}

// Only an absolute value replaces .config: "/cfg" gives /cfg/opencode, while the relative "cfg",
// an empty value and an unset one all fall back to /home/me/.config/opencode.
TEST(AgentSkillsLocations, OpenCodeFollowsAbsoluteXdgConfigHome) {
  struct Case {
    std::optional<std::string> xdg;
    std::string config_dir;
  };
  const Case cases[] = {
      {"/cfg", "/cfg/opencode"},
      {"cfg", "/home/me/.config/opencode"},
      {"", "/home/me/.config/opencode"},
      {std::nullopt, "/home/me/.config/opencode"},
  };
  for (const auto& c : cases) {
    const auto home = agent_home_folder({.home = "/home/me", .xdg_config_home = c.xdg});
    ASSERT_TRUE(home);
    EXPECT_EQ(agent_config_dir(AgentKind::OpenCode, *home).string(), c.config_dir);
    // Cursor's folder must stay the same whatever the XDG value is.
    EXPECT_EQ(agent_config_dir(AgentKind::Cursor, *home).string(), "/home/me/.cursor");
  }
}

class AgentSkillsStatus : public testing::TempHome {};

TEST_F(AgentSkillsStatus, OpenCodePrefersJsoncWhenItIsAFile) {
  const fs::path dir = make_agent(AgentKind::OpenCode);
  write_text(dir / "opencode.json", "{}");
  EXPECT_EQ(agent_mcp_config_path(AgentKind::OpenCode, agent_home()), dir / "opencode.json");
  // A folder with the preferred name must not win, so a plain existence test in
  // agent_mcp_config_path would fail the next check.
  fs::create_directory(dir / "opencode.jsonc");
  EXPECT_EQ(agent_mcp_config_path(AgentKind::OpenCode, agent_home()), dir / "opencode.json");
  // The folder has to go first, since a file cannot be written at a path that a folder holds.
  fs::remove(dir / "opencode.jsonc");
  write_text(dir / "opencode.jsonc", "{}");
  EXPECT_EQ(agent_mcp_config_path(AgentKind::OpenCode, agent_home()), dir / "opencode.jsonc");
}

// Installed takes both halves: a SKILL.md file and a velmor entry in the section that this agent
// reads. A config that cannot be read strictly counts as having no entry, so comments, a trailing
// comma, a byte-order mark or invalid UTF-8 give false, not an error.
TEST_F(AgentSkillsStatus, InstalledNeedsSkillMdAndTheServerEntry) {
  struct Case {
    std::string_view name;
    AgentKind agent;
    bool skill_md;
    std::string config;  // empty: no file
    bool installed;
  };
  // The value is null on purpose: the key's presence counts, not what it holds. OpenCode reads
  // "mcp" instead of "mcpServers", so this same text gives false there.
  const std::string claude_entry = R"({"mcpServers": {"velmor": null}})";
  // For Codex the header must match exactly once the blanks around the line are gone: "
  // [mcp_servers.velmor]  \r" counts, but inner spaces, a quoted key or a trailing comment do not.
  // A sub-table such as [mcp_servers.velmor.env] is enough, while velmorx shows that a bare prefix
  // is not. In the NUL case std::string keeps the bytes after the NUL, so a parser that stopped
  // there would wrongly find the entry.
  const Case cases[] = {
      {"both", AgentKind::ClaudeCode, true, claude_entry, true},
      {"no SKILL.md", AgentKind::ClaudeCode, false, claude_entry, false},
      {"no config", AgentKind::ClaudeCode, true, "", false},
      {"other server", AgentKind::Cursor, true, R"({"mcpServers": {"other": {}}})", false},
      {"section not an object", AgentKind::Cursor, true, R"({"mcpServers": ["velmor"]})", false},
      {"wrong section for opencode", AgentKind::OpenCode, true, claude_entry, false},
      {"opencode", AgentKind::OpenCode, true, R"({"mcp": {"velmor": {}}})", true},
      {"comments", AgentKind::Cursor, true, "// mine\n" + claude_entry, false},
      {"trailing comma", AgentKind::Cursor, true, R"({"mcpServers": {"velmor": {},}})", false},
      {"root not an object", AgentKind::Cursor, true, "[1]", false},
      {"byte-order mark", AgentKind::Cursor, true, "\xEF\xBB\xBF" + claude_entry, false},
      {"NUL and more after the value", AgentKind::Cursor, true, claude_entry + '\0' + "garbage",
       false},
      {"codex table", AgentKind::Codex, true, "[x]\n  [mcp_servers.velmor]  \r\nurl = 1\n", true},
      {"codex sub-table only", AgentKind::Codex, true, "[mcp_servers.velmor.env]\n", true},
      {"codex header with comment", AgentKind::Codex, true, "[mcp_servers.velmor] # x\n", false},
      {"codex spaced header", AgentKind::Codex, true, "[ mcp_servers.velmor ]\n", false},
      {"codex quoted key", AgentKind::Codex, true, "[mcp_servers.\"velmor\"]\n", false},
      {"codex other server", AgentKind::Codex, true, "[mcp_servers.velmorx]\n", false},
      {"not UTF-8", AgentKind::Codex, true, "[mcp_servers.velmor]\n\xff\n", false},
  };
  for (const auto& c : cases) {
    // Start from an empty home each time, or leftovers would decide the result: "no SKILL.md"
    // follows "both", which wrote that file for the same agent.
    fs::remove_all(home_);
    fs::create_directories(home_);
    const fs::path skill_dir = agent_skill_dir(c.agent, agent_home());
    // This also creates the agent's config folder as a parent, which is why detected is expected
    // to be true in every case, even with no config file.
    fs::create_directories(skill_dir);
    if (c.skill_md) write_text(skill_dir / "SKILL.md", "x");
    if (!c.config.empty()) write_text(agent_mcp_config_path(c.agent, agent_home()), c.config);
    // Taken after the setup and before the query, so any difference can only come from
    // agent_skill_status.
    const auto before = testing::tree_of(root_);
    const AgentStatus status = agent_skill_status(c.agent, agent_home());
    EXPECT_EQ(status.installed, c.installed) << c.name;
    EXPECT_TRUE(status.detected) << c.name;
    EXPECT_EQ(testing::tree_of(root_), before) << c.name;
  }
}

TEST_F(AgentSkillsStatus, MissingAgentIsNotDetectedButItsSkillPathIsReported) {
  const AgentStatus status = agent_skill_status(AgentKind::Codex, agent_home());
  // The two flags are detected, then installed. The skill path is filled in even though nothing
  // exists there.
  EXPECT_EQ(status, (AgentStatus{AgentKind::Codex, "Codex", false, false,
                                 (home_ / ".codex/skills/velmor").string()}));
  // Reporting the path must not create the folder, or the agent would look detected next time.
  EXPECT_FALSE(fs::exists(home_ / ".codex"));

  // A file where the folder should be is no agent either.
  write_text(home_ / ".cursor", "");
  EXPECT_FALSE(agent_skill_status(AgentKind::Cursor, agent_home()).detected);
}

TEST(AgentSkillsJson, StatusKeysInOrderAndCompact) {
  // The two flags differ so that swapping them in the output would show.
  const AgentStatus status{AgentKind::ClaudeCode, "Claude Code", true, false,
                           "/h/.claude/skills/velmor"};
  // Compared as text, not as parsed JSON, because parsing would hide a change in spacing.
  EXPECT_EQ(serialize_agent_status(status),
            R"({"agent":"claude_code","displayName":"Claude Code","detected":true,)"
            R"("installed":false,"skillPath":"/h/.claude/skills/velmor"})");
}

// Names match exactly: "Codex", the display name, and "claude-code" with a hyphen are both
// refused. A value that is not a string gets a different message from an unknown string.
TEST(AgentSkillsJson, AgentNames) {
  const std::string expected = "expected one of `claude_code`, `codex`, `cursor`, `opencode`";
  struct Case {
    nlohmann::ordered_json value;
    std::optional<AgentKind> agent;
    std::string error;
  };
  const Case cases[] = {
      {"claude_code", AgentKind::ClaudeCode, ""},
      {"codex", AgentKind::Codex, ""},
      {"cursor", AgentKind::Cursor, ""},
      {"opencode", AgentKind::OpenCode, ""},
      {"Codex", std::nullopt, "unknown variant `Codex`, " + expected},
      {"claude-code", std::nullopt, "unknown variant `claude-code`, " + expected},
      {3, std::nullopt, "invalid type: integer `3`, " + expected},
      {nullptr, std::nullopt, "invalid type: null, " + expected},
  };
  for (const auto& c : cases) {
    const auto agent = deserialize_agent_kind(c.value);
    if (c.agent) {
      ASSERT_TRUE(agent) << c.value;
      EXPECT_EQ(*agent, *c.agent);
      // The way back must give the same name, so both directions have to change together when an
      // agent is added.
      EXPECT_EQ(agent_json_name(*agent), c.value.get<std::string>());
    } else {
      ASSERT_FALSE(agent) << c.value;
      EXPECT_EQ(agent.error().text, c.error);
    }
  }
}

TEST(AgentSkillsJson, SkillFiles) {
  using json = nlohmann::ordered_json;
  // The second entry has its keys in reverse order and an extra "n": order does not matter and
  // unknown keys are ignored.
  const auto files = deserialize_skill_files(
      json::parse(R"([{"path":"SKILL.md","content":"a"},{"content":"b","path":"x/y.md","n":1}])"));
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[1].path, "x/y.md");
  EXPECT_EQ((*files)[1].content, "b");

  struct Case {
    std::string_view json_text;
    std::string error;
  };
  // Every text here is well-formed JSON, so json::parse succeeds and the error comes from the
  // shape alone. One bad entry fails the whole call instead of being left out.
  const Case cases[] = {
      {R"({"path":"a"})", "invalid type: map, expected a sequence"},
      {R"(["SKILL.md"])", R"(invalid type: string "SKILL.md", expected struct SkillFile)"},
      {R"([{"path":"a"}])", "missing field `content`"},
      {R"([{"content":"a"}])", "missing field `path`"},
      {R"([{"path":1,"content":"a"}])", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    const auto result = deserialize_skill_files(json::parse(c.json_text));
    ASSERT_FALSE(result) << c.json_text;
    EXPECT_EQ(result.error().text, c.error);
  }
}

}  // namespace
}  // namespace velmor::agent_skills
