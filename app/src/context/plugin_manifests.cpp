// The permission manifests of the framework's plug-ins and of the groups of
// its core page API. They are the plug-ins' own vocabulary: the program grants
// only a handful of these commands to its pages (see authority.cpp), the rest
// is listed so that a page calling them is refused by name.
#include <optional>

#include "app/context/permissions.hpp"

namespace velmor::app::context {

namespace {

using Names = std::vector<std::string_view>;

// A plug-in's commands and the commands whose allow- permission is in its
// default set (absent: all of them).
struct PluginEntry {
  // Key of the manifest table, and the part of a reference before its last colon. It also feeds
  // the invoke name, so a changed prefix changes both what grants must say and what pages must
  // call.
  std::string_view prefix;
  // Spelled with underscores, as in the invoke name; the dashes of the permission identifiers are
  // added when the manifest is built.
  Names commands;
  // An absent value and an empty list mean opposite things. With nullopt, "autostart:default"
  // stands for its three commands; with Names{}, "clipboard-manager:default" is a valid reference
  // that grants nothing. A partial list, as for "deep-link", names just those commands, and each
  // of them must also appear in commands.
  std::optional<Names> defaults;
};

// Built once and returned by reference; the views point to string literals, so they stay valid for
// the whole run. Listing a command grants nothing by itself: it creates the permissions that a
// reference can name. A command placed in a default set, however, reaches each window that is
// granted that set, so an addition to "core:event", whose defaults are absent, would be open to
// both windows.
const std::vector<PluginEntry>& plugin_entries() {
  // clang-format off
  static const std::vector<PluginEntry> entries = {
      {"autostart", {"disable", "enable", "is_enabled"}, std::nullopt},
      {"clipboard-manager",
       {"clear", "read_image", "read_text", "write_html", "write_image", "write_text"},
       Names{}},
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit",
        "fetch_data_store_identifiers", "framework_version", "identifier", "name",
        "register_listener", "remove_data_store", "remove_listener", "restart", "set_app_theme",
        "supports_multiple_windows", "version"},
       Names{"name", "version", "framework_version", "identifier", "bundle_type",
             "register_listener", "remove_listener", "supports_multiple_windows"}},
      {"core:event", {"emit", "emit_to", "listen", "unlisten"}, std::nullopt},
      {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"}, std::nullopt},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
        "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu", "set_as_window_list_menu", "set_as_window_menu", "set_checked",
        "set_enabled", "set_icon", "set_text", "text"},
       std::nullopt},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"},
       std::nullopt},
      {"core:resources", {"close"}, std::nullopt},
      {"core:tray",
       {"get_by_id", "new", "rect", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"},
       std::nullopt},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
        "set_webview_background_color", "set_webview_focus", "set_webview_position",
        "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
        "webview_position", "webview_show", "webview_size"},
       Names{"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"core:window",
       {"available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
        "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
        "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
        "is_enabled", "is_focusable", "is_focused", "is_fullscreen", "is_maximizable",
        "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_skip_taskbar",
        "is_visible", "maximize", "minimize", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "raise", "request_user_attention", "scale_factor",
        "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count",
        "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab",
        "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
        "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
        "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
        "set_minimizable", "set_opacity", "set_overlay_icon", "set_position", "set_progress_bar",
        "set_resizable", "set_shadow", "set_size", "set_size_constraints", "set_skip_taskbar",
        "set_theme", "set_title", "set_title_bar_style", "set_visible_on_all_workspaces", "show",
        "start_dragging", "start_resize_dragging", "theme", "title", "toggle_maximize",
        "unmaximize", "unminimize"},
       // Every query of the group, and the maximize toggle of the drag-region
       // script; start_dragging stays out of it.
       Names{"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
             "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
             "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
             "is_visible", "is_enabled", "is_always_on_top", "is_focusable", "is_skip_taskbar",
             "title", "theme", "current_monitor", "primary_monitor", "monitor_from_point",
             "available_monitors", "cursor_position", "internal_toggle_maximize"}},
      {"deep-link", {"get_current", "is_registered", "register", "unregister"},
       Names{"get_current"}},
      {"global-shortcut",
       {"is_registered", "register", "register_all", "unregister", "unregister_all"},
       Names{}},
      {"notification",
       {"cancel", "cancel_all", "check_permissions", "create_channel", "delete_channel",
        "get_active", "get_pending", "is_permission_granted", "list_channels", "notify",
        "permission_state", "register_action_types", "register_listener", "remove_active",
        "remove_all_active", "request_permission", "show"},
       std::nullopt},
      {"updater", {"check", "download", "download_and_install", "install"}, std::nullopt},
      {"window-state", {"filename", "restore_state", "save_window_state"}, std::nullopt},
  };
  // clang-format on
  return entries;
}

// The umbrella entry of the core page API: its default set is the default
// sets of the nine groups.
PermissionManifest core_umbrella_manifest() {
  // The permissions map stays empty, since this entry has no commands of its own.
  PermissionManifest manifest;
  // The members need their full prefix: a bare "default" would be looked up in this same manifest
  // and lead back to this set. "core:path:default" splits at its last colon into "core:path" and
  // "default". Resolving "core:default" starts at depth 0, reaches the group sets at depth 1 and
  // their permissions at depth 2, well within kMaxSetDepth.
  manifest.default_set =
      PermissionSet{"default",
                    "",
                    {"core:path:default", "core:event:default", "core:window:default",
                     "core:webview:default", "core:app:default", "core:image:default",
                     "core:resources:default", "core:menu:default", "core:tray:default"}};
  return manifest;
}

}  // namespace

// Collects the manifests under the prefixes that references use. A prefix missing here makes each
// reference to it fail as an unknown permission, which in turn makes build_command_authority fail.
// insert_or_assign replaces an existing entry, so prefixes have to be distinct or the later
// manifest silently takes the place of the earlier one.
ManifestTable build_manifest_table() {
  ManifestTable table;
  // The program's own commands go under kAppManifestPrefix, the home prefix resolve_permission
  // uses for references without a colon.
  table.insert_or_assign(std::string(kAppManifestPrefix), build_app_manifest());
  // "core" is a key of its own beside "core:app" and the other groups; the lookup is by the exact
  // prefix and does not fall back from a group to "core".
  table.insert_or_assign("core", core_umbrella_manifest());
  for (const auto& entry : plugin_entries()) {
    // value_or turns absent defaults into the full command list. "core:resources" thus gets the
    // permissions allow-close and deny-close and a default set holding allow-close, while
    // "deep-link" gets eight permissions for its four commands and a default set holding
    // allow-get-current alone.
    table.insert_or_assign(
        std::string(entry.prefix),
        build_plugin_manifest(entry.commands, entry.defaults.value_or(entry.commands)));
  }
  return table;
}

}  // namespace velmor::app::context
