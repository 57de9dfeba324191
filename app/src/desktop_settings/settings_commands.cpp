/*
 * Serves the page commands that read and change the desktop settings. A write goes through
 * apply_setting, which checks key and value and changes the Settings under their lock; saving and
 * the tray refresh follow once the lock is released. A read copies the settings and adds the
 * autostart state, the version and the list of meeting applications. Autostart is kept by its
 * plug-in rather than in Settings, so reading and writing both treat it apart.
 */
#include "app/desktop_settings/settings_commands.hpp"

#include <algorithm>
#include <array>

#include "app/product.hpp"
#include "app/setup/platform_navigation.hpp"
#include "app/state.hpp"
#include "app/tray/tray.hpp"
#include "app/ui_text.hpp"
#include "audio-device/endpoints.hpp"
#include "framework/plugins/autostart.hpp"
#include "util/ascii.hpp"
#include "util/panic.hpp"
#include "util/utf8.hpp"
#include "velmor-audio/echo_engine.hpp"

namespace velmor::app::commands {

namespace {

constexpr size_t kMaxAppIdBytes = 199;

constexpr std::string_view kExpectedBoolean = "expected true or false";
constexpr std::string_view kNotAChoice = "not one of the choices";
constexpr std::string_view kNoApp = "no app";
constexpr std::string_view kExpectedIgnored = "expected ignored";

// Hands out the registered plug-in. A missing one is a mistake in the start-up order, so it panics
// instead of sending the page an error.
framework::AutostartPlugin& autostart(const framework::AppHandle& app) {
  auto* plugin = app.plugin<framework::AutostartPlugin>();
  if (!plugin) panic("state() called before manage() for the autostart plug-in");
  return *plugin;
}

// Maps a key to the boolean it controls, or to null for a key that is no switch. The pointer goes
// into s, so it must not be used after the caller gives up its lock on the settings.
bool* switch_field(Settings& s, std::string_view key) {
  if (key == "detect_meetings") return &s.detect_meetings;
  if (key == "respect_focus") return &s.respect_focus;
  if (key == "floating_recorder") return &s.floating_recorder;
  if (key == "auto_update") return &s.auto_update;
  if (key == "notify_summary") return &s.notify_summary;
  if (key == "menu_bar_title") return &s.menu_bar_title;
  if (key == "show_in_dock") return &s.show_in_dock;
  if (key == "show_tray") return &s.show_tray;
  if (key == "auto_join") return &s.auto_join;
  if (key == "auto_notes") return &s.auto_notes;
  if (key == "capture_shared_screens") return &s.capture_shared_screens;
  if (key == "keep_raw_mic") return &s.keep_raw_mic;
  return nullptr;
}

// A non-negative JSON integer that is one of `choices`.
std::optional<uint32_t> choice(const Json& value, std::initializer_list<uint32_t> choices) {
  if (!value.is_number_integer()) return std::nullopt;
  // The sign is tested before the unsigned read because -1 would wrap to a huge number there. A
  // value such as 7.0 has already been refused, being a float and not an integer.
  if (value.is_number_integer() && !value.is_number_unsigned() && value.get<int64_t>() < 0) {
    return std::nullopt;
  }
  const uint64_t n = value.get<uint64_t>();
  for (uint32_t c : choices) {
    if (n == c) return c;
  }
  return std::nullopt;
}

// Both members are checked before the first change, so a refused value leaves the list as it was.
std::optional<std::string> ignore_app(Settings& s, const Json& value) {
  if (!value.is_object()) return std::string(kNoApp);
  auto id = value.find("id");
  if (id == value.end() || !id->is_string()) return std::string(kNoApp);
  const std::string& app_id = id->get_ref<const std::string&>();
  if (app_id.empty() || app_id.size() > kMaxAppIdBytes) return std::string(kNoApp);
  auto ignored = value.find("ignored");
  if (ignored == value.end() || !ignored->is_boolean()) return std::string(kExpectedIgnored);
  // Removing the matches first serves both directions: with "Org.Talk" stored, ignoring "org.talk"
  // leaves just the new spelling, and sending ignored as false leaves neither.
  std::erase_if(s.ignored_apps, [&](const std::string& other) {
    return equals_ignoring_ascii_case(other, app_id);
  });
  if (ignored->get<bool>()) s.ignored_apps.push_back(app_id);
  return std::nullopt;
}

Json settings_json(const Settings& s) {
  return settings_to_json(s);
}

struct AppEntry {
  std::string id;
  std::string name;
  bool browser = false;
  bool custom = false;
};

// Installed meeting applications (first of a display name wins), non-browsers
// before browsers, each by lower-cased name; then the user-added ones in
// their own order, without ids already listed.
std::vector<AppEntry> meeting_app_entries(MeetingAppSource& source,
                                          const std::vector<CustomApp>& custom_apps) {
  std::vector<AppEntry> entries;
  for (const auto& installed : source.list_installed_apps()) {
    auto name = source.meeting_app_name(installed);
    if (!name) continue;
    // Names are compared exactly, so two that differ in case both stay in the list.
    const bool seen = std::any_of(entries.begin(), entries.end(),
                                  [&](const AppEntry& e) { return e.name == *name; });
    if (seen) continue;
    entries.push_back({installed.id, *name, source.is_browser_app(installed.id), false});
  }
  std::vector<std::pair<std::string, AppEntry>> keyed;
  // std::move is just a cast here; the entry is moved when the pair is built, after the
  // lower-cased key has been computed from its name.
  for (auto& e : entries) keyed.emplace_back(unicode_lower(e.name), std::move(e));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.browser != b.second.browser) return !a.second.browser;
    return a.first < b.first;
  });
  entries.clear();
  for (auto& [_, e] : keyed) entries.push_back(std::move(e));
  for (const auto& custom : custom_apps) {
    // The entries include the custom ones added so far, so a repeated custom id is listed once,
    // under its first name.
    const bool listed = std::any_of(entries.begin(), entries.end(), [&](const AppEntry& e) {
      return equals_ignoring_ascii_case(e.id, custom.id);
    });
    if (!listed) entries.push_back({custom.id, custom.name, false, true});
  }
  return entries;
}

Outcome settings_get(CommandCall& call, MeetingAppSource& source) {
  // Copying lets the lock go at the end of this statement, so the scan of installed applications
  // below does not hold up other users of the settings.
  const Settings settings = *lock_part(call.app().state<AppState>().settings, "settings");
  Json apps = Json::array();
  for (const auto& e : meeting_app_entries(source, settings.custom_apps)) {
    const bool ignored =
        std::any_of(settings.ignored_apps.begin(), settings.ignored_apps.end(),
                    [&](const std::string& id) { return equals_ignoring_ascii_case(id, e.id); });
    apps.push_back(Json{{"id", e.id},
                        {"name", e.name},
                        {"browser", e.browser},
                        {"ignored", ignored},
                        {"custom", e.custom}});
  }
  auto enabled = autostart(call.app()).is_enabled();
  Json view = settings_json(settings);
  // A failed query shows as off instead of failing the whole view.
  view["autostart"] = enabled && *enabled;
  view["apps"] = std::move(apps);
  view["version"] = std::string(kVersion);
  return view;
}

Outcome settings_set(CommandCall& call) {
  const framework::AppHandle& app = call.app();
  const std::string& key = call.string("key");
  const Json& value = call.value("value");
  // This branch returns before the Settings are touched, so there is nothing to save. The tray is
  // refreshed after the plug-in has accepted the switch; an error goes back to the page with the
  // plug-in's own text.
  if (key == "autostart") {
    if (!value.is_boolean()) return fail(std::string(kExpectedBoolean));
    auto& plugin = autostart(app);
    auto switched = value.get<bool>() ? plugin.enable() : plugin.disable();
    if (!switched) return fail(switched.error().text);
    tray::refresh_tray(app);
    return Json(nullptr);
  }
  AppState& state = app.state<AppState>();
  {
    auto settings = lock_part(state.settings, "settings");
    // A refusal leaves from inside the block, before the save and the refresh; apply_setting has
    // changed nothing in that case.
    if (auto refused = apply_setting(*settings, key, value)) return fail(*refused);
  }
  save_settings(state);
  tray::refresh_tray(app);
  return Json(nullptr);
}

Outcome set_context(CommandCall& call) {
  const framework::AppHandle& app = call.app();
  AppState& state = app.state<AppState>();
  const auto lang = call.optional_string("lang");
  const auto last_path = call.optional_string("lastPath");
  bool language_changed = false, path_changed = false;
  {
    auto settings = lock_part(state.settings, "settings");
    if (lang && !lang->empty()) {
      std::string normalized = normalize_language(*lang);
      // Compares the normalized form, so another spelling of the stored language causes neither a
      // save nor a tray refresh.
      if (settings->lang != normalized) {
        settings->lang = std::move(normalized);
        language_changed = true;
      }
    }
    // A path that cannot be restored is passed over without an error, and the command still
    // replies with null.
    if (last_path && is_restorable_path(*last_path) && settings->last_path != *last_path) {
      settings->last_path = *last_path;
      path_changed = true;
    }
  }
  if (language_changed || path_changed) save_settings(state);
  if (language_changed) tray::refresh_tray(app);
  return Json(nullptr);
}

Outcome set_degraded(CommandCall& call) {
  // The flag sits beside the settings and not in them, so nothing is saved. The tray is refreshed
  // even if the flag keeps its value.
  call.app().state<AppState>().degraded.exchange(call.boolean("degraded"));
  tray::refresh_tray(call.app());
  return Json(nullptr);
}

}  // namespace

// Returns the reason for a refusal, or nullopt once the value is stored. It takes no lock and
// saves nothing: the caller must hold the settings and persist them afterwards.
std::optional<std::string> apply_setting(Settings& settings, const std::string& key,
                                         const Json& value) {
  if (bool* field = switch_field(settings, key)) {
    if (!value.is_boolean()) return std::string(kExpectedBoolean);
    *field = value.get<bool>();
    return std::nullopt;
  }
  // Writes the field after the value has matched: for backup_days 7 is stored, while 8 or the
  // string "7" is refused and the old number stays.
  auto store_choice = [&](uint32_t& field, std::initializer_list<uint32_t> choices) {
    auto chosen = choice(value, choices);
    if (!chosen) return std::optional<std::string>(kNotAChoice);
    field = *chosen;
    return std::optional<std::string>();
  };
  if (key == "backup_days") return store_choice(settings.backup_days, {1, 7, 30});
  if (key == "detect_delay_secs") return store_choice(settings.detect_delay_secs, {3, 5, 10, 30});
  // Zero is a valid choice here, so choice has to report failure as nullopt and not as 0.
  if (key == "remind_before_mins") return store_choice(settings.remind_before_mins, {0, 1, 5, 10});
  if (key == "call_audio") {
    // The parser serves as the check; what gets stored is the string as sent, not the parsed
    // value. The type test comes first because reading a string from another JSON type throws.
    if (!value.is_string() || !parse_call_audio(value.get<std::string>())) {
      return std::string(kNotAChoice);
    }
    settings.call_audio = value.get<std::string>();
    return std::nullopt;
  }
  if (key == "aec_engine") {
    if (!value.is_string() || !audio_plugin::parse_echo_engine(value.get<std::string>())) {
      return std::string(kNotAChoice);
    }
    settings.aec_engine = value.get<std::string>();
    return std::nullopt;
  }
  if (key == "ignore_app") return ignore_app(settings, value);
  return "unknown setting " + key;
}

void register_settings_commands(CommandRegistry& registry,
                                std::shared_ptr<MeetingAppSource> meeting_apps) {
  // The captured shared pointer keeps the source alive as long as this handler exists; the other
  // handlers find what they need through the call.
  registry.add("desktop_settings_get", [meeting_apps](CommandCall& call) -> Reply {
    return settings_get(call, *meeting_apps);
  });
  registry.add("desktop_settings_set",
               [](CommandCall& call) -> Reply { return settings_set(call); });
  registry.add("app_set_context", [](CommandCall& call) -> Reply { return set_context(call); });
  registry.add("app_set_degraded", [](CommandCall& call) -> Reply { return set_degraded(call); });
}

}  // namespace velmor::app::commands
