/*
 * Wraps the list, install and remove operations so that each answers with JSON or passes the
 * failure on unchanged. List gives an array with one object per agent, while install and remove
 * give the single status read after their work.
 */
#include "app/agent_skills/commands.hpp"

namespace velmor::agent_skills {

namespace {

// Takes the result by value so that a failure's error can be moved out; a status becomes the same
// object shape that list uses.
Result<nlohmann::ordered_json> status_answer(Result<AgentStatus> status) {
  if (!status) return fail(std::move(status).error());
  return agent_status_json(*status);
}

}  // namespace

Result<nlohmann::ordered_json> agent_skills_list(const AgentEnvironment& env) {
  auto statuses = list_agent_statuses(env);
  if (!statuses) return fail(std::move(statuses).error());
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  for (const AgentStatus& status : *statuses) answer.push_back(agent_status_json(status));
  return answer;
}

Result<nlohmann::ordered_json> agent_skills_install(const AgentEnvironment& env, AgentKind agent,
                                                    std::string_view mcp_url,
                                                    std::string_view api_key,
                                                    const std::vector<SkillFile>& files) {
  return status_answer(install_agent_skill(agent, env, mcp_url, api_key, files));
}

Result<nlohmann::ordered_json> agent_skills_remove(const AgentEnvironment& env, AgentKind agent) {
  return status_answer(remove_agent_skill(agent, env));
}

}  // namespace velmor::agent_skills
