// The user's settings: the record, its defaults, the strict reader and the
// byte-exact writer of "settings.json".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "detect/installed_app.hpp"
#include "system/environment.hpp"
#include "util/result.hpp"

namespace velmor::app {

struct AppState;

inline constexpr std::string_view kSettingsFileName = "settings.json";
// Where an unreadable settings file is kept, beside the real one; later ones
// get ".2", ".3", … appended, up to kMaxBadSettingsFiles names.
inline constexpr std::string_view kBadSettingsFileName = "settings.json.bad";
inline constexpr unsigned kMaxBadSettingsFiles = 100;
// A settings file larger than this is unreadable (the real one is a few KiB).
inline constexpr uint64_t kMaxSettingsFileBytes = 1024 * 1024;

// A meeting application the user added; detection treats it like a built-in one.
using CustomApp = detect::CustomApp;

// Field order is the key order of the file and the element order of its array form.
struct Settings {
  std::optional<std::string> lang;
  std::optional<std::string> last_path;
  bool detect_meetings = true;
  bool onboarded = false;
  std::vector<std::string> ignored_apps;
  std::vector<CustomApp> custom_apps;
  std::vector<std::string> recent_mic_apps;
  uint32_t detect_delay_secs = 3;
  bool respect_focus = true;
  uint32_t remind_before_mins = 1;
  bool floating_recorder = false;
  uint32_t backup_days = 7;
  bool auto_update = true;
  bool notify_summary = true;
  bool menu_bar_title = true;
  bool show_in_dock = true;
  bool show_tray = true;
  bool auto_join = false;
  std::string call_audio = "meeting_apps";
  bool auto_notes = false;
  bool capture_shared_screens = false;
  bool keep_raw_mic = false;
  std::string aec_engine = "dtln";

  bool operator==(const Settings&) const = default;
};

inline constexpr size_t kSettingsFieldCount = 23;

Settings default_settings();

// Reads one JSON value from the start of `text` (leading space, tab, line feed
// and carriage return skipped) and ignores what follows it. Fails as a whole on
// any value of the wrong type or range, a duplicate key, or broken JSON.
Result<Settings> parse_settings(std::string_view text);

// parse_settings, and after the value only those four whitespace bytes may follow.
Result<Settings> parse_settings_file(std::string_view text);

// The record as JSON: all 23 keys in the file's order.
nlohmann::ordered_json settings_to_json(const Settings& settings);

// The file's text: two-space indentation, all 23 keys in order, no final line feed.
std::string serialize_settings(const Settings& settings);

// The value offered for call_audio when it is exactly one of the two choices.
std::optional<std::string> parse_call_audio(const std::optional<std::string>& value);

// The settings folder: $XDG_CONFIG_HOME (default ~/.config) joined with the
// application identifier.
std::optional<std::filesystem::path> app_data_dir(
    const system::EnvLookup& env = system::process_env);

// The setup hook's settings step: reads "settings.json" from `folder` into
// AppState (defaults when the file is missing or unreadable) and stores the
// file's path there. Only a regular file of at most kMaxSettingsFileBytes is
// read. An unreadable file is logged and moved aside to "settings.json.bad"
// (or the next free numbered name) first, so that no later save overwrites
// it. Without a folder nothing is read and no path is stored, so saves write
// nothing.
void load_settings(AppState& state, const std::optional<std::filesystem::path>& folder);

// Writes the record held in AppState to the stored path (nothing without a
// path) through a temporary file in the same folder that replaces the old one.
// Saves are serialised from taking the record to the replacement, so the file
// always ends up holding the newest record. Failures are logged.
void save_settings(AppState& state);

}  // namespace velmor::app
