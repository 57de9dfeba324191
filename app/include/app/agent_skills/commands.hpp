// The page commands that list, install and remove the agents' skill. Each
// takes its decoded arguments and answers the JSON value or the error text.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/agent_skills/agents.hpp"
#include "app/agent_skills/installer.hpp"
#include "util/result.hpp"

namespace velmor::agent_skills {

// The four statuses, in the order claude_code, codex, cursor, opencode.
Result<nlohmann::ordered_json> agent_skills_list(const AgentEnvironment& env);

Result<nlohmann::ordered_json> agent_skills_install(const AgentEnvironment& env, AgentKind agent,
                                                    std::string_view mcp_url,
                                                    std::string_view api_key,
                                                    const std::vector<SkillFile>& files);

Result<nlohmann::ordered_json> agent_skills_remove(const AgentEnvironment& env, AgentKind agent);

}  // namespace velmor::agent_skills
