/*
 * Defines the program's own page commands and builds permission manifests from command names. Each
 * command yields an allow and a deny permission whose identifiers come from allow_identifier and
 * deny_identifier, the same functions that form the grants and default sets, so references and
 * manifest keys agree. plugin_invoke_name gives the name under which a page calls a plug-in
 * command.
 */
#include "app/context/permissions.hpp"

#include <algorithm>

namespace velmor::app::context {

namespace {

// Used for identifiers only: "is_enabled" becomes "allow-is-enabled", while the permission keeps
// the command's original spelling for building the invoke name.
std::string kebab(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

Permission allow_permission(std::string_view command) {
  Permission p;
  p.identifier = allow_identifier(command);
  p.commands_allow.emplace_back(command);
  return p;
}

Permission deny_permission(std::string_view command) {
  Permission p;
  p.identifier = deny_identifier(command);
  p.commands_deny.emplace_back(command);
  return p;
}

}  // namespace

// Returns null for an unknown identifier. The pointer leads into this manifest and is valid only
// while that entry exists.
const Permission* PermissionManifest::permission(std::string_view identifier) const {
  auto it = permissions.find(std::string(identifier));
  return it == permissions.end() ? nullptr : &it->second;
}

const PermissionSet* PermissionManifest::set(std::string_view identifier) const {
  auto it = sets.find(std::string(identifier));
  return it == sets.end() ? nullptr : &it->second;
}

// A row here both defines a command's permissions, through build_app_manifest, and decides which
// window is granted it, so a new page command needs a row. Rows marked None still get permissions
// but no grant.
const std::vector<PageCommandGrant>& page_command_grants() {
  using enum CommandWindow;
  // Built on the first call and shared afterwards, so callers may hold the reference.
  static const std::vector<PageCommandGrant> grants = {
      {"agent_skills_install", Main},
      {"agent_skills_list", Main},
      {"agent_skills_remove", Main},
      {"app_copy_text", Main},
      {"app_focus_on", Main},
      {"app_health_ack", Main},
      {"app_info", Main},
      {"app_meeting_app_add", Main},
      {"app_meeting_app_remove", Main},
      {"app_meeting_candidates", Main},
      {"app_meeting_icons", Main},
      {"app_note_ready", Main},
      {"app_note_taken", Main},
      {"app_open_backups", Main},
      {"app_open_focus_settings", Main},
      {"app_pending_notes", Main},
      {"app_recorder_close", Main},
      {"app_recorder_open", Main},
      {"app_recorder_pin", Recorder},
      {"app_recorder_pop_in", Recorder},
      {"app_screen_share_capture", Main},
      {"app_screen_share_permission", Main},
      {"app_set_agenda", Main},
      {"app_set_context", Main},
      {"app_set_degraded", Main},
      {"app_stage_aside", Main},
      {"app_stage_close", Main},
      {"app_stage_feed_start", Main},
      {"app_stage_feed_stop", Main},
      {"app_stage_open", Main},
      {"app_stage_screens", Main},
      {"app_stage_windows", Main},
      {"audio_devices", Main},
      {"audio_permissions", Main},
      {"audio_request_permission", Main},
      {"audio_room_available", Main},
      {"audio_room_unheard", Main},
      {"audio_room_volume", Main},
      {"audio_room_widen", Main},
      {"audio_start", Main},
      {"audio_stop", Main},
      {"desktop_settings_get", Main},
      {"desktop_settings_set", Main},
      // Developer commands: handled by the dispatcher, callable by no page.
      {"dev_card_answer", None},
      {"dev_deeplink", None},
      {"dev_log", None},
      {"dev_simulate", None},
      {"dev_snapshot", None},
      {"dev_state", None},
      {"onboarding_done", Main},
      {"onboarding_open_settings", Main},
      {"onboarding_request", Main},
      {"onboarding_set", Main},
      {"onboarding_status", Main},
  };
  return grants;
}

std::string allow_identifier(std::string_view command) {
  return "allow-" + kebab(command);
}
std::string deny_identifier(std::string_view command) {
  return "deny-" + kebab(command);
}

PermissionManifest build_app_manifest() {
  // No default set is filled in, so a reference to the program's own "default" fails as unknown.
  PermissionManifest manifest;
  for (const auto& grant : page_command_grants()) {
    Permission allow = allow_permission(grant.name);
    Permission deny = deny_permission(grant.name);
    manifest.permissions.insert_or_assign(allow.identifier, std::move(allow));
    manifest.permissions.insert_or_assign(deny.identifier, std::move(deny));
  }
  return manifest;
}

// default_commands should be a subset of commands: a default without a matching permission makes
// resolving the default set fail as an unknown permission.
PermissionManifest build_plugin_manifest(const std::vector<std::string_view>& commands,
                                         const std::vector<std::string_view>& default_commands) {
  PermissionManifest manifest;
  for (std::string_view command : commands) {
    Permission allow = allow_permission(command);
    Permission deny = deny_permission(command);
    manifest.permissions.insert_or_assign(allow.identifier, std::move(allow));
    manifest.permissions.insert_or_assign(deny.identifier, std::move(deny));
  }
  PermissionSet defaults{"default", "", {}};
  for (std::string_view command : default_commands) {
    // Stored without a prefix; resolve_in looks such members up in the manifest that owns the set.
    defaults.permissions.push_back(allow_identifier(command));
  }
  // Set even when the list is empty, so the plug-in's "default" then resolves to no permissions
  // instead of an error.
  manifest.default_set = std::move(defaults);
  return manifest;
}

// The "core:" part is dropped from the called name: "core:window" with "start_dragging" gives
// "plugin:window|start_dragging", and "notification" with "notify" gives
// "plugin:notification|notify".
std::string plugin_invoke_name(std::string_view prefix, std::string_view command) {
  constexpr std::string_view kCore = "core:";
  if (prefix.starts_with(kCore)) prefix.remove_prefix(kCore.size());
  std::string name = "plugin:";
  name.append(prefix).append("|").append(command);
  return name;
}

}  // namespace velmor::app::context
