#include <gtest/gtest.h>

#include "app/agent_skills/commands.hpp"
#include "unit/agent_skills_fixture.hpp"

namespace velmor::agent_skills {
namespace {

using testing::kKey;
using testing::kUrl;
using testing::sample_skill;

class AgentSkillsCommands : public testing::TempHome {
 protected:
  std::string status_text(std::string_view agent, std::string_view name, std::string_view folder,
                          bool detected, bool installed) const {
    return std::string(R"({"agent":")") + std::string(agent) + R"(","displayName":")" +
           std::string(name) + R"(","detected":)" + (detected ? "true" : "false") +
           R"(,"installed":)" + (installed ? "true" : "false") + R"(,"skillPath":")" +
           (home_ / folder / "skills/velmor").string() + R"("})";
  }
};

TEST_F(AgentSkillsCommands, ListAnswersFourRecordsInOrder) {
  const auto none = agent_skills_list(env());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->dump(),
            "[" + status_text("claude_code", "Claude Code", ".claude", false, false) + "," +
                status_text("codex", "Codex", ".codex", false, false) + "," +
                status_text("cursor", "Cursor", ".cursor", false, false) + "," +
                status_text("opencode", "OpenCode", ".config/opencode", false, false) + "]");

  make_agent(AgentKind::Codex);
  ASSERT_TRUE(install_agent_skill(AgentKind::Codex, env(), kUrl, kKey, sample_skill()));
  const auto one = agent_skills_list(env());
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)[1].dump(), status_text("codex", "Codex", ".codex", true, true));
  EXPECT_FALSE((*one)[0]["detected"].get<bool>());
}

TEST_F(AgentSkillsCommands, InstallAndRemoveAnswerTheAgentsStatusWithoutTheKey) {
  make_agent(AgentKind::OpenCode);
  const auto installed =
      agent_skills_install(env(), AgentKind::OpenCode, kUrl, kKey, sample_skill());
  ASSERT_TRUE(installed) << installed.error().text;
  EXPECT_EQ(installed->dump(), status_text("opencode", "OpenCode", ".config/opencode", true, true));
  EXPECT_EQ(installed->dump().find(kKey), std::string::npos);

  const auto removed = agent_skills_remove(env(), AgentKind::OpenCode);
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_EQ(removed->dump(), status_text("opencode", "OpenCode", ".config/opencode", true, false));
}

TEST_F(AgentSkillsCommands, ErrorsAreTheInstallersTexts) {
  const AgentEnvironment no_home{.home = "", .user_profile = std::nullopt};
  const std::string no_home_text = "Velmor could not find your home folder.";
  EXPECT_EQ(agent_skills_list(no_home).error().text, no_home_text);
  EXPECT_EQ(
      agent_skills_install(no_home, AgentKind::Cursor, kUrl, kKey, sample_skill()).error().text,
      no_home_text);
  EXPECT_EQ(agent_skills_remove(no_home, AgentKind::Cursor).error().text, no_home_text);

  EXPECT_EQ(agent_skills_install(env(), AgentKind::Cursor, kUrl, kKey, sample_skill()).error().text,
            "Cursor was not found on this computer.");
  make_agent(AgentKind::Cursor);
  EXPECT_EQ(agent_skills_install(env(), AgentKind::Cursor, "http://localhost.evil.example/mcp/me",
                                 kKey, sample_skill())
                .error()
                .text,
            "That is not a Velmor MCP address.");
}

}  // namespace
}  // namespace velmor::agent_skills
