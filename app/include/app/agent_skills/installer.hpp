// Writes our skill folder and MCP server entry into one coding agent's
// configuration, and takes them out again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/agent_skills/agents.hpp"
#include "util/result.hpp"

namespace velmor::agent_skills {

// One file of the skill: a relative path with "/" separators, and its text.
struct SkillFile {
  std::string path = {};
  std::string content = {};
};

// Decodes the page's "files" argument: an array of {"path", "content"}.
Result<std::vector<SkillFile>> deserialize_skill_files(const nlohmann::ordered_json& value);

Result<AgentStatus> install_agent_skill(AgentKind agent, const AgentEnvironment& env,
                                        std::string_view mcp_url, std::string_view api_key,
                                        const std::vector<SkillFile>& files);
Result<AgentStatus> remove_agent_skill(AgentKind agent, const AgentEnvironment& env);

// The checks install runs before it writes anything.
bool is_velmor_mcp_address(std::string_view url);
bool is_velmor_api_key(std::string_view key);
bool has_top_level_skill_md(const std::vector<SkillFile>& files);
bool is_safe_skill_path(std::string_view path);

// The TOML text without our server table and its sub-tables, trailing blank
// lines dropped and line ends normalised to "\n".
std::string strip_toml_mcp_section(std::string_view text);

// A strict parse (no comments, no trailing commas) that keeps member order.
Result<nlohmann::ordered_json> parse_json_config(const std::filesystem::path& path,
                                                 std::string_view text);

// Removes our member from a server section. The section's last member takes
// the freed place, as the agents' own writers do it.
std::optional<nlohmann::ordered_json> remove_mcp_server_entry(nlohmann::ordered_json& section);

// Two-space indentation, a final line feed.
std::string to_pretty_json(const nlohmann::ordered_json& value);

// Who may read a newly created file. An existing file keeps its own mode.
enum class FileAccess {
  Shared,     // as the umask allows
  OwnerOnly,  // 0600: the file holds the API key
};

// Replaces the target in one step through a hidden temporary file beside it.
// A target that is a link (a configuration kept among the user's dotfiles) is
// followed: the file it names is replaced in its own folder and the link
// stays.
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             FileAccess access);

}  // namespace velmor::agent_skills
