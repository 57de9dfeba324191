// The permission manifests: the program's own (two permissions per page
// command) and the plug-in and core page-API entries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "app/context/authority.hpp"
#include "app/context/permissions.hpp"

namespace velmor::app::context {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The result points into the table, so the caller must keep the table in a variable for as long as
// it uses the manifest. A missing entry throws.
const PermissionManifest& app_manifest(const ManifestTable& table) {
  return table.at(std::string(kAppManifestPrefix));
}

TEST(AppManifest, HoldsAnAllowAndADenyPermissionForEachPageCommandInByteOrder) {
  ManifestTable table = build_manifest_table();
  const PermissionManifest& manifest = app_manifest(table);
  // 54 page commands with two permissions each.
  ASSERT_EQ(manifest.permissions.size(), 108u);
  EXPECT_FALSE(manifest.default_set);
  EXPECT_THAT(manifest.sets, IsEmpty());
  EXPECT_FALSE(manifest.global_scope_schema);

  std::vector<std::string> identifiers;
  // Multisets keep repeats, so a command that two permissions allow would show up in the
  // comparison at the end.
  std::multiset<std::string> allowed, denied;
  for (const auto& [identifier, permission] : manifest.permissions) {
    identifiers.push_back(identifier);
    EXPECT_EQ(permission.identifier, identifier);
    // The sum is 1 only if the permission names a single command in one list and leaves the other
    // empty.
    EXPECT_EQ(permission.commands_allow.size() + permission.commands_deny.size(), 1u) << identifier;
    EXPECT_FALSE(permission.description || permission.scope_allow || permission.scope_deny ||
                 permission.platforms || permission.version)
        << identifier;
    allowed.insert(permission.commands_allow.begin(), permission.commands_allow.end());
    denied.insert(permission.commands_deny.begin(), permission.commands_deny.end());
  }
  // In byte order "allow-" comes before "deny-", and both halves list the commands in the same
  // order. The allow permission at i therefore has its deny counterpart at i + 54: 0 pairs with 54
  // and 53 with 107.
  EXPECT_EQ(identifiers[0], "allow-agent-skills-install");
  EXPECT_EQ(identifiers[53], "allow-onboarding-status");
  EXPECT_EQ(identifiers[54], "deny-agent-skills-install");
  EXPECT_EQ(identifiers[107], "deny-onboarding-status");

  // Exactly the 54 page commands, each allowed once and denied once.
  std::multiset<std::string> commands;
  for (const auto& grant : page_command_grants()) commands.emplace(grant.name);
  EXPECT_EQ(commands.size(), 54u);
  // The set drops repeats, so an equal size proves the grants list no command twice. Only then
  // does equality with the multisets mean once each.
  EXPECT_EQ(std::set<std::string>(commands.begin(), commands.end()).size(), 54u);
  EXPECT_EQ(allowed, commands);
  EXPECT_EQ(denied, commands);
}

// Underscores become hyphens in the identifier alone: app_recorder_pop_in is allowed by
// "allow-app-recorder-pop-in", while the command list keeps the name that pages invoke.
TEST(AppManifest, IdentifiersAreKebabCaseButNameTheSnakeCaseCommand) {
  ManifestTable table = build_manifest_table();
  const PermissionManifest& manifest = app_manifest(table);

  const Permission* allow = manifest.permission("allow-app-recorder-pop-in");
  // The lookup gives a null pointer for an unknown identifier, so the test must stop here before
  // it reads through the pointer.
  ASSERT_TRUE(allow);
  EXPECT_THAT(allow->commands_allow, ElementsAre("app_recorder_pop_in"));
  EXPECT_THAT(allow->commands_deny, IsEmpty());
  const Permission* deny = manifest.permission("deny-app-recorder-pop-in");
  ASSERT_TRUE(deny);
  EXPECT_THAT(deny->commands_allow, IsEmpty());
  EXPECT_THAT(deny->commands_deny, ElementsAre("app_recorder_pop_in"));

  ASSERT_TRUE(manifest.permission("allow-audio-start"));
  EXPECT_THAT(manifest.permission("allow-audio-start")->commands_allow, ElementsAre("audio_start"));
  // Identifiers match whole and with their case. An underscore, a capital, a missing last letter
  // or the bare command name finds nothing.
  for (const char* miss : {"allow-audio_start", "Allow-audio-start", "allow-Audio-start",
                           "allow-audio-star", "audio_start"}) {
    EXPECT_FALSE(manifest.permission(miss)) << miss;
  }
  // The dev commands have permissions too. The manifest lists what could be granted; what a window
  // really gets is decided by the authority.
  for (const char* cmd : {"app_info", "dev_log", "dev_state"}) {
    EXPECT_TRUE(manifest.permission(allow_identifier(cmd))) << cmd;
    EXPECT_TRUE(manifest.permission(deny_identifier(cmd))) << cmd;
  }
  EXPECT_FALSE(manifest.set("default"));
}

// Byte order puts the program's entry first, because "_" sorts before the lower-case letters, and
// "core" directly before the groups that extend it with a colon.
TEST(ManifestTable, HoldsTheProgramAndSeventeenPluginEntriesInByteOrder) {
  ManifestTable table = build_manifest_table();
  std::vector<std::string> prefixes;
  for (const auto& [prefix, manifest] : table) prefixes.push_back(prefix);
  EXPECT_THAT(prefixes,
              ElementsAre("__app-acl__", "autostart", "clipboard-manager", "core", "core:app",
                          "core:event", "core:image", "core:menu", "core:path", "core:resources",
                          "core:tray", "core:webview", "core:window", "deep-link",
                          "global-shortcut", "notification", "updater", "window-state"));
}

TEST(ManifestTable, PluginEntriesFollowTheNamingRuleWithTwoPermissionsPerCommand) {
  // These count permissions, not commands, so they are all even: 158 for core:window stands for 79
  // commands. The "core" entry has none and holds only a default set.
  const std::map<std::string, size_t> expected_permissions = {
      {"autostart", 6},      {"clipboard-manager", 12}, {"core", 0},          {"core:app", 32},
      {"core:event", 8},     {"core:image", 10},        {"core:menu", 44},    {"core:path", 16},
      {"core:resources", 2}, {"core:tray", 24},         {"core:webview", 36}, {"core:window", 158},
      {"deep-link", 8},      {"global-shortcut", 10},   {"notification", 34}, {"updater", 8},
      {"window-state", 6}};
  ManifestTable table = build_manifest_table();
  size_t total = 0;
  for (const auto& [prefix, count] : expected_permissions) {
    SCOPED_TRACE(prefix);
    const PermissionManifest& manifest = table.at(prefix);
    EXPECT_EQ(manifest.permissions.size(), count);
    total += manifest.permissions.size();
    // The default set is read through in the following lines, so its absence has to end the test.
    ASSERT_TRUE(manifest.default_set);
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_THAT(manifest.sets, IsEmpty());
    EXPECT_FALSE(manifest.global_scope_schema);
    for (const auto& [identifier, permission] : manifest.permissions) {
      // An identifier that does not start with "allow-" is taken as a deny permission. A wrong
      // prefix is still caught, since the identifier is rebuilt from the command below and
      // compared.
      const bool allows = identifier.starts_with("allow-");
      const auto& named = allows ? permission.commands_allow : permission.commands_deny;
      const auto& other = allows ? permission.commands_deny : permission.commands_allow;
      ASSERT_EQ(named.size(), 1u) << identifier;
      EXPECT_THAT(other, IsEmpty()) << identifier;
      // Runs the naming rule forwards from the command, so an identifier that strays from it in a
      // single character fails.
      EXPECT_EQ(identifier, allows ? allow_identifier(named[0]) : deny_identifier(named[0]));
      EXPECT_FALSE(permission.scope_allow || permission.scope_deny || permission.platforms);
      // Every command has its counterpart.
      EXPECT_TRUE(
          manifest.permission(allows ? deny_identifier(named[0]) : allow_identifier(named[0])));
    }
    // Default-set members name permissions of the same manifest (core aside).
    if (prefix != "core") {
      // The members are looked up in this one manifest. That could not work for "core", which has
      // no permissions of its own to be found.
      for (const auto& member : manifest.default_set->permissions) {
        EXPECT_TRUE(manifest.permission(member)) << member;
      }
    }
  }
  // 207 plug-in commands, each with an allow and a deny permission.
  EXPECT_EQ(total, 414u);

  EXPECT_THAT(table.at("core:window").permission("allow-internal-toggle-maximize")->commands_allow,
              ElementsAre("internal_toggle_maximize"));
  EXPECT_THAT(table.at("core:event").permission("deny-emit-to")->commands_deny,
              ElementsAre("emit_to"));
  for (const char* named : {"allow-start-dragging", "allow-internal-toggle-maximize"}) {
    EXPECT_TRUE(table.at("core:window").permission(named)) << named;
  }
  for (const char* named :
       {"allow-is-permission-granted", "allow-request-permission", "allow-notify"}) {
    EXPECT_TRUE(table.at("notification").permission(named)) << named;
  }
}

TEST(ManifestTable, DefaultSetsResolveToTheirCommands) {
  ManifestTable table = build_manifest_table();
  // Resolves a reference and returns the allowed commands under the names pages invoke. The set
  // merges a command reached in more than one way. A reference that fails to resolve is reported
  // and gives an empty set.
  auto commands_of = [&](std::string_view reference) {
    auto resolved = resolve_permission(table, reference);
    EXPECT_TRUE(resolved.ok()) << reference;
    std::set<std::string> names;
    if (resolved) {
      for (const auto& r : *resolved) {
        // Each resolved permission brings its own prefix, needed because "core:default" reaches
        // permissions that live in other manifests.
        for (const auto& c : r.permission->commands_allow)
          names.insert(plugin_invoke_name(r.prefix, c));
      }
    }
    return names;
  };
  // A size of 0 means the default set exists and resolves but allows nothing, as for the clipboard
  // and the global shortcuts. The 92 of "core:default" come from the core groups, since "core"
  // itself holds no permissions.
  const std::map<std::string, size_t> default_sizes = {
      {"autostart:default", 3},  {"clipboard-manager:default", 0}, {"core:app:default", 8},
      {"core:event:default", 4}, {"core:webview:default", 4},      {"core:window:default", 28},
      {"deep-link:default", 1},  {"global-shortcut:default", 0},   {"notification:default", 17},
      {"core:default", 92}};
  for (const auto& [reference, size] : default_sizes) {
    EXPECT_EQ(commands_of(reference).size(), size) << reference;
  }
  std::set<std::string> core = commands_of("core:default");
  // Dragging is outside the default set, so a window needs the permission for it by name. Toggling
  // the maximized state is inside.
  EXPECT_FALSE(core.contains("plugin:window|start_dragging"));
  EXPECT_TRUE(core.contains("plugin:window|internal_toggle_maximize"));
  EXPECT_TRUE(core.contains("plugin:event|listen"));
  EXPECT_TRUE(core.contains("plugin:path|resolve_directory"));

  // A bare identifier is the program's own; unknown references fail.
  auto own = resolve_permission(table, "allow-app-info");
  ASSERT_TRUE(own.ok());
  ASSERT_EQ(own->size(), 1u);
  // The reference had no prefix, and the result still names the manifest in which the permission
  // was found.
  EXPECT_EQ((*own)[0].prefix, "__app-acl__");
  EXPECT_THAT((*own)[0].permission->commands_allow, ElementsAre("app_info"));
  // Four ways to miss: an unknown bare identifier, an unknown one under a real prefix, an unknown
  // prefix, and "core:app:set", where core:app exists but has nothing called "set". A prefix may
  // itself contain a colon, so the identifier is the part after the last one.
  for (const char* unknown :
       {"allow-nothing", "core:window:allow-fly", "nope:default", "core:app:set"}) {
    EXPECT_FALSE(resolve_permission(table, unknown).ok()) << unknown;
  }
}

// "core:window" becomes "window" in the invoke name, while a plug-in outside core keeps its name,
// hyphens included. Permission references still use the full prefix, so the two forms cannot be
// swapped.
TEST(PluginInvokeName, CoreGroupsDropTheirPrefix) {
  EXPECT_EQ(plugin_invoke_name("core:window", "start_dragging"), "plugin:window|start_dragging");
  EXPECT_EQ(plugin_invoke_name("notification", "notify"), "plugin:notification|notify");
  EXPECT_EQ(plugin_invoke_name("clipboard-manager", "write_text"),
            "plugin:clipboard-manager|write_text");
}

}  // namespace
}  // namespace velmor::app::context
