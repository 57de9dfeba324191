/*
 * Turns a set of environment variables into a home folder, derives from it where each agent keeps
 * its configuration, its MCP file and its skill, and reports what stands there. Control runs from
 * the environment to the home folder, then to the paths, and last to the status, which reads the
 * disk and the configuration text. Nothing here writes, and no state is kept between calls, so a
 * status reflects the disk as it was when asked for.
 */
#include "app/agent_skills/agents.hpp"

#include <cstdlib>
#include <system_error>

#include "agent_skills/files.hpp"
#include "agent_skills/text.hpp"

namespace velmor::agent_skills {

namespace fs = std::filesystem;

namespace {

struct AgentInfo {
  std::string_view json_name;
  std::string_view display_name;
};

// Indexed by the numeric value of AgentKind, so the rows must stand in the order of its
// enumerators.
constexpr AgentInfo kAgentInfo[] = {
    {"claude_code", "Claude Code"},
    {"codex", "Codex"},
    {"cursor", "Cursor"},
    {"opencode", "OpenCode"},
};

const AgentInfo& info(AgentKind agent) {
  return kAgentInfo[static_cast<size_t>(agent)];
}

// An unset variable gives nothing and one set to "" gives an empty string; non_empty treats both
// as absent.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool non_empty(const std::optional<std::string>& value) {
  return value && !value->empty();
}

// Whether the JSON configuration names our server in its server section.
bool json_config_names_server(AgentKind agent, std::string_view text) {
  // Text that does not parse comes back discarded, which is not an object, so it counts as not
  // naming the server.
  const auto root = parse_strict_json(text);
  if (!root.is_object()) return false;
  // Must pick the same key as server_section_name in the installer, or a fresh install would be
  // reported as not installed.
  const auto section = root.find(agent == AgentKind::OpenCode ? "mcp" : "mcpServers");
  return section != root.end() && section->is_object() && section->contains(kServerName);
}

// Looks for the header line only and does not parse the TOML. In "a\n[x]" the lines end at 1 and
// 5; start then becomes 6, past the size of 5, which ends the loop.
bool toml_config_names_server(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (is_velmor_toml_header(trim_unicode_whitespace(text.substr(start, end - start)))) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string_view agent_json_name(AgentKind agent) {
  return info(agent).json_name;
}
std::string_view agent_display_name(AgentKind agent) {
  return info(agent).display_name;
}

Result<AgentKind> deserialize_agent_kind(const nlohmann::ordered_json& value) {
  // Written out by hand, so a new agent has to be added here as well as in kAgentInfo.
  const std::string expected = "expected one of `claude_code`, `codex`, `cursor`, `opencode`";
  if (!value.is_string()) {
    return fail("invalid type: " + describe_unexpected_json(value) + ", " + expected);
  }
  const auto& name = value.get_ref<const std::string&>();
  // The match is exact and case-sensitive: "codex" is accepted, "Codex" is an unknown variant.
  for (AgentKind agent : kAllAgents) {
    if (name == agent_json_name(agent)) return agent;
  }
  return fail("unknown variant `" + name + "`, " + expected);
}

nlohmann::ordered_json agent_status_json(const AgentStatus& status) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["agent"] = agent_json_name(status.agent);
  object["displayName"] = status.display_name;
  object["detected"] = status.detected;
  object["installed"] = status.installed;
  object["skillPath"] = status.skill_path;
  return object;
}

// A path may hold bytes that are not UTF-8, on which dump throws by default; the replace handler
// puts U+FFFD in their place.
std::string serialize_agent_status(const AgentStatus& status) {
  return agent_status_json(status).dump(-1, ' ', false,
                                        nlohmann::ordered_json::error_handler_t::replace);
}

AgentEnvironment AgentEnvironment::from_process() {
  return AgentEnvironment{
      .home = env_value("HOME"),
      .user_profile = env_value("USERPROFILE"),
      .xdg_config_home = env_value("XDG_CONFIG_HOME"),
  };
}

Result<AgentHome> agent_home_folder(const AgentEnvironment& env) {
  AgentHome home;
  // An empty HOME falls through to USERPROFILE just as an unset one does.
  if (non_empty(env.home)) {
    home.folder = *env.home;
  } else if (non_empty(env.user_profile)) {
    home.folder = *env.user_profile;
  } else {
    return fail(std::string(kNoHomeFolder));
  }
  if (non_empty(env.xdg_config_home)) {
    fs::path config_home(*env.xdg_config_home);
    // A relative value is ignored, so OpenCode then falls back to ".config" in the home folder.
    if (config_home.is_absolute()) home.xdg_config_home = std::move(config_home);
  }
  return home;
}

fs::path agent_config_dir(AgentKind agent, const AgentHome& home) {
  switch (agent) {
    case AgentKind::ClaudeCode:
      return home.folder / ".claude";
    case AgentKind::Codex:
      return home.folder / ".codex";
    case AgentKind::Cursor:
      return home.folder / ".cursor";
    case AgentKind::OpenCode:
      // With XDG_CONFIG_HOME=/cfg this is /cfg/opencode, without it {home}/.config/opencode.
      return home.xdg_config_home.value_or(home.folder / ".config") / "opencode";
  }
  return {};
}

fs::path agent_mcp_config_path(AgentKind agent, const AgentHome& home) {
  switch (agent) {
    case AgentKind::ClaudeCode:
      // Stands beside the ".claude" folder, not inside it, unlike the files of the other agents.
      return home.folder / ".claude.json";
    case AgentKind::Codex:
      return agent_config_dir(agent, home) / "config.toml";
    case AgentKind::Cursor:
      return agent_config_dir(agent, home) / "mcp.json";
    case AgentKind::OpenCode: {
      const fs::path dir = agent_config_dir(agent, home);
      std::error_code ec;
      // The .jsonc file wins when both exist; the .json path is also the answer when neither does,
      // so install creates that one.
      if (fs::is_regular_file(dir / "opencode.jsonc", ec)) return dir / "opencode.jsonc";
      return dir / "opencode.json";
    }
  }
  return {};
}

fs::path agent_skill_dir(AgentKind agent, const AgentHome& home) {
  return agent_config_dir(agent, home) / "skills" / std::string(kServerName);
}

AgentStatus agent_skill_status(AgentKind agent, const AgentHome& home) {
  const fs::path skill_dir = agent_skill_dir(agent, home);
  AgentStatus status{.agent = agent,
                     .display_name = std::string(agent_display_name(agent)),
                     .skill_path = skill_dir.string()};

  // With an error code, a failed lookup reads as false instead of throwing, so one unreadable
  // folder cannot break the whole list.
  std::error_code ec;
  status.detected = fs::is_directory(agent_config_dir(agent, home), ec);

  // Installed takes both halves, the SKILL.md and the server entry; a configuration that cannot be
  // read does not count as an error here.
  if (fs::is_regular_file(skill_dir / "SKILL.md", ec)) {
    const auto text = read_regular_file(agent_mcp_config_path(agent, home));
    if (text.ok() && text->has_value()) {
      status.installed = agent == AgentKind::Codex ? toml_config_names_server(**text)
                                                   : json_config_names_server(agent, **text);
    }
  }
  return status;
}

Result<std::vector<AgentStatus>> list_agent_statuses(const AgentEnvironment& env) {
  auto home = agent_home_folder(env);
  if (!home) return fail(std::move(home).error());
  std::vector<AgentStatus> statuses;
  for (AgentKind agent : kAllAgents) statuses.push_back(agent_skill_status(agent, *home));
  return statuses;
}

}  // namespace velmor::agent_skills
