// The permission vocabulary the command authority is resolved from: one
// manifest for the program's own page commands and one per plug-in (and per
// group of the framework's core page API).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::app::context {

// One grantable unit: allows or denies the commands it names.
struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

// A named group of permissions. A member is the identifier of a permission
// or set of the same manifest, or "<prefix>:<identifier>" in another one.
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

// std::map<std::string, …> compares keys byte by byte, a key that is a
// prefix of a longer one first, which is the order the tables need.
struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
  std::optional<nlohmann::json> global_scope_schema;

  const Permission* permission(std::string_view identifier) const;
  const PermissionSet* set(std::string_view identifier) const;
};

// Permission prefix -> manifest.
using ManifestTable = std::map<std::string, PermissionManifest>;

// The prefix of the program's own manifest.
inline constexpr std::string_view kAppManifestPrefix = "__app-acl__";

// The window whose pages may call a page command.
enum class CommandWindow { Main, Recorder, None };

struct PageCommandGrant {
  std::string_view name;
  CommandWindow window;
};

// The program's 54 page commands in byte order of their names, each with the
// window whose pages may call it.
const std::vector<PageCommandGrant>& page_command_grants();

// "allow-" / "deny-" followed by the command name with "_" turned into "-".
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

// An allow- and a deny- permission for each page command, nothing else.
PermissionManifest build_app_manifest();

// A plug-in manifest from its commands (two permissions each) and the
// commands whose allow- permission forms its default set.
PermissionManifest build_plugin_manifest(const std::vector<std::string_view>& commands,
                                         const std::vector<std::string_view>& default_commands);

// The program's manifest under "__app-acl__" and the 17 plug-in and core
// page-API entries under their prefixes.
ManifestTable build_manifest_table();

// The invoke name a page uses for a plug-in command: "plugin:<name>|<command>",
// the name being the prefix without "core:".
std::string plugin_invoke_name(std::string_view prefix, std::string_view command);

}  // namespace velmor::app::context
