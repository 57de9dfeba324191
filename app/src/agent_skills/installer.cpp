/*
 * Installs and removes the Velmor skill and its MCP server entry for one agent. Install checks its
 * input, edits the agent's configuration in memory, writes it, and then writes the skill files;
 * remove deletes the skill folder first and then takes the entry out of the configuration. Codex
 * goes through text edits of TOML, the other agents through parsed JSON. The steps are not undone
 * when a later one fails, so a failure can leave one half done. On success both answer with a
 * status read afresh from disk.
 */
#include "app/agent_skills/installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "agent_skills/files.hpp"
#include "agent_skills/text.hpp"
#include "util/atomic_file.hpp"
#include "util/log.hpp"

namespace velmor::agent_skills {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kAgentSkillsLogTarget = "velmor_desktop::agent_skills";

// The configuration schema that OpenCode publishes for its files.
constexpr std::string_view kOpenCodeSchema = "https://opencode.ai/config.json";

std::string_view server_section_name(AgentKind agent) {
  return agent == AgentKind::OpenCode ? "mcp" : "mcpServers";
}

std::string bearer(std::string_view api_key) {
  return "Bearer " + std::string(api_key);
}

// The agents expect different shapes: Claude Code gets type "http", OpenCode type "remote" and
// enabled true, Cursor only the address and headers. The whole entry is built anew, so assigning
// it replaces any earlier one, including settings added to it by hand.
ordered_json mcp_server_entry(AgentKind agent, std::string_view url, std::string_view api_key) {
  ordered_json headers = ordered_json::object();
  headers["Authorization"] = bearer(api_key);
  ordered_json entry = ordered_json::object();
  if (agent == AgentKind::ClaudeCode) entry["type"] = "http";
  if (agent == AgentKind::OpenCode) entry["type"] = "remote";
  entry["url"] = url;
  entry["headers"] = std::move(headers);
  if (agent == AgentKind::OpenCode) entry["enabled"] = true;
  return entry;
}

// The address and the key were checked to hold no quote, backslash or control
// character, so they stand in TOML strings as they are.
std::string codex_config_text(std::string_view text, std::string_view url,
                              std::string_view api_key) {
  // Taking out the old section first makes a repeated install replace the address and key instead
  // of adding a second table. The new section goes last, so no later lines fall under its header.
  std::string result = strip_toml_mcp_section(text);
  // The stripped text already ends in "\n", so this leaves one blank line before the section; an
  // empty file gets none.
  if (!result.empty()) result += '\n';
  result += "[mcp_servers.velmor]\n";
  result += "url = \"" + std::string(url) + "\"\n";
  result += "http_headers = { \"Authorization\" = \"" + bearer(api_key) + "\" }\n";
  return result;
}

Result<std::string> json_config_text(AgentKind agent, const fs::path& path, std::string_view text,
                                     std::string_view url, std::string_view api_key) {
  // A missing file arrives here as empty text, so it and a file of nothing but whitespace both
  // start from an empty object.
  const bool blank = trim_unicode_whitespace(text).empty();
  ordered_json root = ordered_json::object();
  if (!blank) {
    auto parsed = parse_json_config(path, text);
    if (!parsed) return fail(std::move(parsed).error());
    root = std::move(*parsed);
    // Valid JSON such as [] or 3 has no place for a section, so it is refused rather than
    // replaced.
    if (!root.is_object()) {
      return fail(path.string() + " is not a JSON object, so Velmor left it alone.");
    }
  }
  // The schema is added only to a file started from blank; a configuration the user already has is
  // not given one.
  if (agent == AgentKind::OpenCode && blank && !root.contains("$schema")) {
    root["$schema"] = kOpenCodeSchema;
  }
  const std::string section_name(server_section_name(agent));
  auto section = root.find(section_name);
  // Only a missing section is created. One of another type, null included, is refused, because
  // setting a key in it would lose the user's value or throw.
  if (section == root.end()) {
    section = root.emplace(section_name, ordered_json::object()).first;
  } else if (!section->is_object()) {
    return fail(path.string() + " has an unexpected " + section_name +
                " section, so Velmor left it alone.");
  }
  (*section)[std::string(kServerName)] = mcp_server_entry(agent, url, api_key);
  return to_pretty_json(root);
}

// "docs/a.md" gives "docs" and "a.md"; "SKILL.md" gives one component. The list is never empty,
// which write_skill_file relies on when it takes the last one.
std::vector<std::string> split_skill_path(std::string_view path) {
  std::vector<std::string> components;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('/', start);
    // For the last component end is npos, and substr cuts the oversized length down to what is
    // left.
    components.emplace_back(path.substr(start, end - start));
    if (end == std::string_view::npos) return components;
    start = end + 1;
  }
}

// Expects a path that passed is_safe_skill_path, as the components are used as they stand. For
// "docs/a.md" the chain is skills, kServerName, docs, and the file name is a.md.
Status write_skill_file(const fs::path& config_dir, const fs::path& skill_dir,
                        const SkillFile& file) {
  // The chain starts at the configuration folder, not at the skill folder, so that links in place
  // of "skills" or of the skill folder are refused too.
  std::vector<std::string> folders = {"skills", std::string(kServerName)};
  std::vector<std::string> components = split_skill_path(file.path);
  const std::string name = std::move(components.back());
  components.pop_back();
  fs::path folder = skill_dir;
  for (std::string& component : components) {
    // Kept in step with the folders list, since messages show this path while the descriptor comes
    // from the list.
    folder /= component;
    folders.push_back(std::move(component));
  }
  auto folder_fd = open_folder_chain(config_dir, folders);
  if (!folder_fd) return fail(std::move(folder_fd).error());
  return write_file_in(folder_fd->get(), folder, name, file.content, FileAccess::Shared);
}

// Deletes the skill folder without going through any link below the agent's
// configuration folder: a link in its place is deleted itself. A skill folder
// that can be reached only through a linked "skills" folder, or not at all
// (no access), is not deleted, and the answer says so.
Status remove_skill_folder(const fs::path& config_dir, const fs::path& skill_dir) {
  auto could_not = [&](int error) {
    return fail("Could not remove " + skill_dir.string() + ": " + system_error_text(error));
  };
  // When a folder on the way cannot be opened, the removal failed unless
  // there is nothing to remove at all.
  auto unless_absent = [&](int error) -> Status {
    struct stat st {};
    // lstat does not follow a link in the last place, so a dangling link still counts as present.
    // It does pass through a linked "skills" folder, and a skill found that way is reported as not
    // removed.
    if (lstat(skill_dir.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return {};
    return could_not(error);
  };
  UniqueFd config_fd(open(config_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The configuration folder itself may be a link, as it is opened without O_NOFOLLOW; only what
  // lies below it must not be.
  if (config_fd.get() < 0) return unless_absent(errno);
  UniqueFd skills_fd(
      openat(config_fd.get(), "skills", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (skills_fd.get() < 0) return unless_absent(link_aware_error(config_fd.get(), "skills"));
  const std::string name(kServerName);
  struct stat st {};
  if (fstatat(skills_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Status{} : could_not(errno);
  }
  // A plain file or anything else under the skill's name is not deleted but reported as "not a
  // directory".
  const int error =
      S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode) ? remove_tree_at(skills_fd.get(), name) : ENOTDIR;
  if (error != 0) return could_not(error);
  return {};
}

}  // namespace

Result<std::vector<SkillFile>> deserialize_skill_files(const nlohmann::ordered_json& value) {
  if (!value.is_array()) {
    return fail("invalid type: " + describe_unexpected_json(value) + ", expected a sequence");
  }
  std::vector<SkillFile> files;
  for (const auto& element : value) {
    if (!element.is_object()) {
      return fail("invalid type: " + describe_unexpected_json(element) +
                  ", expected struct SkillFile");
    }
    SkillFile file;
    // Path is looked at before content, so when both are missing the message names path. Other
    // keys in the element are ignored.
    for (auto [key, field] : {std::pair{"path", &file.path}, std::pair{"content", &file.content}}) {
      const auto found = element.find(key);
      if (found == element.end()) return fail(std::string("missing field `") + key + "`");
      if (!found->is_string()) {
        return fail("invalid type: " + describe_unexpected_json(*found) + ", expected a string");
      }
      *field = found->get<std::string>();
    }
    files.push_back(std::move(file));
  }
  return files;
}

Status write_file_atomically(const fs::path& target, std::string_view bytes, FileAccess access) {
  // A bare name such as "a.json" has no parent path and "/x/" has no file name; both are refused.
  if (target.parent_path().empty() || target.filename().empty()) return fail("Invalid path.");
  const ReplacedFileMode mode{access == FileAccess::OwnerOnly ? 0600u : 0666u, true};
  auto written = replace_file_through_links(target, bytes, mode);
  if (written) return {};
  const auto& failure = written.error();
  switch (failure.stage) {
    case LinkedWriteFailure::Stage::Link:
      return fail("Could not write " + target.string() + ": " + system_error_text(failure.error));
    case LinkedWriteFailure::Stage::Name:
      return fail("Invalid path.");
    case LinkedWriteFailure::Stage::Folder:
      return fail("Could not create " + failure.path.string() + ": " +
                  system_error_text(failure.error));
    case LinkedWriteFailure::Stage::Write:
      break;
  }
  // Reached by the Write stage. The path comes from the failure and not from the target, since the
  // write goes through links and may have happened elsewhere.
  return fail("Could not write " + failure.path.string() + ": " + system_error_text(failure.error));
}

Result<AgentStatus> install_agent_skill(AgentKind agent, const AgentEnvironment& env,
                                        std::string_view mcp_url, std::string_view api_key,
                                        const std::vector<SkillFile>& files) {
  auto home = agent_home_folder(env);
  if (!home) return fail(std::move(home).error());
  const fs::path config_dir = agent_config_dir(agent, *home);
  std::error_code ec;
  // The agent's configuration folder is the sign that the agent is there; install does not create
  // it.
  if (!fs::is_directory(config_dir, ec)) {
    return fail(std::string(agent_display_name(agent)) + " was not found on this computer.");
  }
  if (!is_velmor_mcp_address(mcp_url)) return fail("That is not a Velmor MCP address.");
  if (!is_velmor_api_key(api_key)) return fail("That is not a Velmor API key.");
  if (!has_top_level_skill_md(files)) return fail("The skill is missing its SKILL.md.");
  // All paths are checked before the first write, so one bad path among many files leaves the disk
  // untouched.
  for (const SkillFile& file : files) {
    if (!is_safe_skill_path(file.path)) {
      return fail("Refusing to write " + file.path + " outside the skill folder.");
    }
  }

  const fs::path config_path = agent_mcp_config_path(agent, *home);
  auto existing = read_regular_file(config_path);
  // A file that exists but cannot be read ends the install here; going on with empty text would
  // overwrite the user's settings.
  if (!existing) return fail(std::move(existing).error());
  const std::string text = existing->value_or(std::string());
  std::string new_text;
  if (agent == AgentKind::Codex) {
    new_text = codex_config_text(text, mcp_url, api_key);
  } else {
    auto edited = json_config_text(agent, config_path, text, mcp_url, api_key);
    if (!edited) return fail(std::move(edited).error());
    new_text = std::move(*edited);
  }
  // Owner-only access, because the text holds the API key.
  if (auto written = write_file_atomically(config_path, new_text, FileAccess::OwnerOnly);
      !written) {
    return fail(std::move(written).error());
  }

  const fs::path skill_dir = agent_skill_dir(agent, *home);
  // Files are replaced one by one, and those of an earlier install that are not in this list stay
  // in the folder.
  for (const SkillFile& file : files) {
    if (auto written = write_skill_file(config_dir, skill_dir, file); !written) {
      return fail(std::move(written).error());
    }
  }
  return agent_skill_status(agent, *home);
}

// Can be repeated: a missing skill folder, configuration file or server entry counts as already
// removed. If the skill folder cannot be deleted, the configuration is not touched.
Result<AgentStatus> remove_agent_skill(AgentKind agent, const AgentEnvironment& env) {
  auto home = agent_home_folder(env);
  if (!home) return fail(std::move(home).error());
  if (auto removed =
          remove_skill_folder(agent_config_dir(agent, *home), agent_skill_dir(agent, *home));
      !removed) {
    return fail(std::move(removed).error());
  }

  // The configuration is edited only where it is a regular file; anything
  // else there holds no entry of ours and is left alone.
  const fs::path config_path = agent_mcp_config_path(agent, *home);
  auto existing = read_config_file(config_path);
  if (!existing) return fail(std::move(existing).error());
  if (existing->not_regular) {
    log::info(kAgentSkillsLogTarget, "agent configuration left alone: not a regular file",
              {log::f("path", config_path.string())});
  }
  // Also the way out for something that is not a regular file, since its text is left unset.
  if (!existing->text) return agent_skill_status(agent, *home);
  const std::string& text = *existing->text;
  // A blank file holds no entry, just as install reads it as an empty object.
  if (agent != AgentKind::Codex && trim_unicode_whitespace(text).empty()) {
    return agent_skill_status(agent, *home);
  }

  std::string new_text;
  if (agent == AgentKind::Codex) {
    new_text = strip_toml_mcp_section(text);
  } else {
    auto root = parse_json_config(config_path, text);
    if (!root) return fail(std::move(root).error());
    // A root that is no object gets end(), so it is treated like one without the section and left
    // as it is.
    const auto section =
        root->is_object() ? root->find(std::string(server_section_name(agent))) : root->end();
    // Returning here keeps the file's own layout, which to_pretty_json would otherwise reformat
    // for no gain.
    if (section == root->end() || !remove_mcp_server_entry(*section)) {
      return agent_skill_status(agent, *home);
    }
    new_text = to_pretty_json(*root);
  }
  // Spares the write when stripping changed nothing, as with Codex text that has no section of
  // ours, plain "\n" endings and a single newline at its end.
  if (new_text != text) {
    if (auto written = write_file_atomically(config_path, new_text, FileAccess::OwnerOnly);
        !written) {
      return fail(std::move(written).error());
    }
  }
  return agent_skill_status(agent, *home);
}

}  // namespace velmor::agent_skills
