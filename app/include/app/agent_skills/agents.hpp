// The coding agents that can receive our skill and MCP server entry: where
// each keeps its configuration, and whether our entry is in place there.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace velmor::agent_skills {

// The name under which we register everywhere in the agents' configuration.
inline constexpr std::string_view kServerName = "velmor";

enum class AgentKind { ClaudeCode, Codex, Cursor, OpenCode };

// In the order the list answer gives them.
inline constexpr std::array<AgentKind, 4> kAllAgents = {AgentKind::ClaudeCode, AgentKind::Codex,
                                                        AgentKind::Cursor, AgentKind::OpenCode};

// The agent's name on the wire: "claude_code", "codex", "cursor", "opencode".
std::string_view agent_json_name(AgentKind agent);
std::string_view agent_display_name(AgentKind agent);

// Decodes an agent name from a page argument; any other value fails with a
// reader message that lists the four accepted names.
Result<AgentKind> deserialize_agent_kind(const nlohmann::ordered_json& value);

struct AgentStatus {
  AgentKind agent = AgentKind::ClaudeCode;
  std::string display_name = {};
  bool detected = false;
  bool installed = false;
  std::string skill_path = {};

  bool operator==(const AgentStatus&) const = default;
};

// {"agent","displayName","detected","installed","skillPath"}, in this order.
nlohmann::ordered_json agent_status_json(const AgentStatus& status);
// The same object written compactly.
std::string serialize_agent_status(const AgentStatus& status);

// The process environment as far as the installer reads it. Taken explicitly
// so that the installer never reads the real home folder in tests.
struct AgentEnvironment {
  std::optional<std::string> home = std::nullopt;
  std::optional<std::string> user_profile = std::nullopt;
  std::optional<std::string> xdg_config_home = std::nullopt;

  static AgentEnvironment from_process();
};

// The home folder and the configuration root that OpenCode reads.
struct AgentHome {
  std::filesystem::path folder = {};
  // XDG_CONFIG_HOME when it holds an absolute path.
  std::optional<std::filesystem::path> xdg_config_home = std::nullopt;
};

inline constexpr std::string_view kNoHomeFolder = "Velmor could not find your home folder.";

// HOME, else USERPROFILE; an empty value counts as unset, so that nothing is
// ever placed relative to the working directory.
Result<AgentHome> agent_home_folder(const AgentEnvironment& env);

std::filesystem::path agent_config_dir(AgentKind agent, const AgentHome& home);
std::filesystem::path agent_mcp_config_path(AgentKind agent, const AgentHome& home);
std::filesystem::path agent_skill_dir(AgentKind agent, const AgentHome& home);

// The status probe: reads, never writes, never fails.
AgentStatus agent_skill_status(AgentKind agent, const AgentHome& home);

Result<std::vector<AgentStatus>> list_agent_statuses(const AgentEnvironment& env);

}  // namespace velmor::agent_skills
