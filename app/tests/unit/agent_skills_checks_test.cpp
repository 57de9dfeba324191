#include <gtest/gtest.h>

#include "app/agent_skills/installer.hpp"
#include "unit/agent_skills_fixture.hpp"

namespace velmor::agent_skills {
namespace {

using testing::kKey;
using testing::kUrl;
using testing::sample_skill;

TEST(AgentSkillsChecks, McpAddress) {
  struct Case {
    std::string_view url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://app.velmor.example/mcp/me", true},
      {"https://app.velmor.example:8443/api/mcp/me", true},
      {"http://localhost/mcp/me", true},
      {"http://localhost:8000/mcp/me", true},
      {"http://127.0.0.1:8000/mcp/me", true},
      {"http://[::1]:8000/mcp/me", true},
      {"https://app.velmor.example/mcp/me/", false},
      {"https://app.velmor.example/mcp/me?x=1", false},
      {"https://app.velmor.example/mcp", false},
      {"HTTPS://app.velmor.example/mcp/me", false},
      {"Http://localhost/mcp/me", false},
      {"ftp://localhost/mcp/me", false},
      {"http://app.velmor.example/mcp/me", false},
      {"http://192.168.1.2/mcp/me", false},
      // A host that merely starts like a loopback name, or user info that
      // looks like one, would send the key in the clear to another machine.
      {"http://localhost.evil.example/mcp/me", false},
      {"http://127.0.0.1.evil.example/mcp/me", false},
      {"http://127.0.0.1@evil.example/mcp/me", false},
      {"http://localhost:8000@evil.example/mcp/me", false},
      {"http://localhost%2fevil.example/mcp/me", false},
      {"http://@localhost/mcp/me", false},
      {"https://user:secret@app.velmor.example/mcp/me", false},
      {"http://LOCALHOST/mcp/me", false},
      {"http://localhost:99999/mcp/me", false},
      {"https:///mcp/me", false},
      {"https://app.velmor.example/a b/mcp/me", false},
      {"https://app.velmor.example/a\tb/mcp/me", false},
      {"https://app.velmor.example/a\u00a0b/mcp/me", false},
      {"https://app.velmor.example/a\"b/mcp/me", false},
      {"http://localhost\\@evil.example/mcp/me", false},
      // Would make the Codex configuration unreadable.
      {"https://app.velmor.example/a\x01" "b/mcp/me", false},
      {"https://app.velmor.example/a\x7f/mcp/me", false},
      {"https://app.velmor.example/a\u0085b/mcp/me", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_velmor_mcp_address(c.url), c.accepted) << c.url;
}

TEST(AgentSkillsChecks, ApiKey) {
  struct Case {
    std::string_view key;
    bool accepted;
  };
  const Case cases[] = {
      {"velmor_a", true},        {"velmor_AbC123xyz", true},
      {"velmor_", false},        {"velmor_abc-def", false},
      {"velmor_abc_def", false}, {"velmor_caf\u00e9", false},
      {"velmor_abc def", false}, {"Velmor_abc", false},
      {"xvelmor_abc", false},    {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_velmor_api_key(c.key), c.accepted) << c.key;
}

TEST(AgentSkillsChecks, SkillMdAtTheTop) {
  EXPECT_TRUE(has_top_level_skill_md({{"docs/a.md", ""}, {"SKILL.md", ""}}));
  EXPECT_FALSE(has_top_level_skill_md({}));
  EXPECT_FALSE(has_top_level_skill_md({{"skill.md", ""}}));
  EXPECT_FALSE(has_top_level_skill_md({{"docs/SKILL.md", ""}}));
  EXPECT_FALSE(has_top_level_skill_md({{"./SKILL.md", ""}}));
}

TEST(AgentSkillsChecks, SkillPaths) {
  struct Case {
    std::string_view path;
    bool accepted;
  };
  const Case cases[] = {
      {"SKILL.md", true},
      {".hidden/notes.md", true},
      {"docs-2.0/x-y_z.md", true},
      {"a/b/c/d.txt", true},
      {"", false},
      {"a/../b", false},
      {"..", false},
      {"./a", false},
      {"a/.", false},
      {"a//b", false},
      {"a/", false},
      {"/a", false},
      {"a\\b", false},
      {"my notes.md", false},
      {"caf\u00e9.md", false},
      {"a:b", false},
      {"a~", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_skill_path(c.path), c.accepted) << c.path;
}

// Each refusal names the first failing check and writes nothing anywhere.
class AgentSkillsInstallRefusal : public testing::TempHome {};

TEST_F(AgentSkillsInstallRefusal, FirstFailingCheckAnswersAndNothingIsWritten) {
  make_agent(AgentKind::Cursor);
  const std::vector<SkillFile> no_skill_md = {{"docs/SKILL.md", "x"}};
  const std::vector<SkillFile> bad_path = {{"SKILL.md", "x"}, {"ok.md", "x"}, {"a/../b", "x"}};
  struct Case {
    std::string_view name;
    AgentEnvironment env;
    AgentKind agent;
    std::string_view url;
    std::string_view key;
    std::vector<SkillFile> files;
    std::string message;
  };
  const std::string bad_url = "http://127.0.0.1@evil.example/mcp/me";
  const Case cases[] = {
      {"no home",
       {},
       AgentKind::Cursor,
       kUrl,
       kKey,
       sample_skill(),
       "Velmor could not find your home folder."},
      {"empty home",
       {.home = "", .user_profile = ""},
       AgentKind::Cursor,
       kUrl,
       kKey,
       sample_skill(),
       "Velmor could not find your home folder."},
      {"agent missing before bad key", env(), AgentKind::Codex, kUrl, "nope", sample_skill(),
       "Codex was not found on this computer."},
      {"opencode missing", env(), AgentKind::OpenCode, kUrl, kKey, sample_skill(),
       "OpenCode was not found on this computer."},
      {"address before key", env(), AgentKind::Cursor, bad_url, "nope", sample_skill(),
       "That is not a Velmor MCP address."},
      {"key before files", env(), AgentKind::Cursor, kUrl, "velmor_", no_skill_md,
       "That is not a Velmor API key."},
      {"no SKILL.md", env(), AgentKind::Cursor, kUrl, kKey, no_skill_md,
       "The skill is missing its SKILL.md."},
      {"empty list",
       env(),
       AgentKind::Cursor,
       kUrl,
       kKey,
       {},
       "The skill is missing its SKILL.md."},
      {"bad path", env(), AgentKind::Cursor, kUrl, kKey, bad_path,
       "Refusing to write a/../b outside the skill folder."},
  };
  const auto before = testing::tree_of(root_);
  for (const auto& c : cases) {
    const auto result = install_agent_skill(c.agent, c.env, c.url, c.key, c.files);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().text, c.message) << c.name;
    EXPECT_EQ(testing::tree_of(root_), before) << c.name;
  }
}

}  // namespace
}  // namespace velmor::agent_skills
