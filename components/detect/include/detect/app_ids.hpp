// The one vocabulary of application ids: the meeting-window scan's table, and
// the names that programs run under on this platform (process and file
// names, desktop-file names, Flatpak application ids, Snap names) mapped onto
// the ids of the tables. Every comparison of application ids on the
// detection side goes through it (same_app_id, installed_app.hpp).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::detect {

// The row of the scan's table: an application id and whether it is a
// browser. The order matters: running programs are looked for in it, and
// the first row of a family names that family's programs.
struct DetectAppRow {
  std::string_view id;
  bool browser;
};

inline constexpr std::array<DetectAppRow, 39> DETECT_APP_TABLE{{
    {"us.zoom.xos", false},
    {"com.microsoft.teams2", false},
    {"com.microsoft.teams", false},
    {"com.tinyspeck.slackmacgap", false},
    {"com.slack.Slack", false},
    {"com.hnc.Discord", false},
    {"com.discordapp.Discord", false},
    {"Cisco-Systems.Spark", false},
    {"com.cisco.webex", false},
    {"com.cisco.webexmeetingsapp", false},
    {"com.google.Chrome", true},
    {"com.microsoft.edgemac", true},
    {"org.mozilla.firefox", true},
    {"com.apple.Safari", true},
    {"at.studio.AsideBrowser", true},
    {"com.google.Chrome.canary", true},
    {"com.microsoft.edgemac.Beta", true},
    {"com.microsoft.edgemac.Canary", true},
    {"com.microsoft.edgemac.Dev", true},
    {"org.mozilla.firefoxdeveloperedition", true},
    {"org.mozilla.nightly", true},
    {"com.apple.SafariTechnologyPreview", true},
    {"com.brave.Browser", true},
    {"com.brave.Browser.beta", true},
    {"com.brave.Browser.nightly", true},
    {"org.chromium.Chromium", true},
    {"com.vivaldi.Vivaldi", true},
    {"com.operasoftware.Opera", true},
    {"com.operasoftware.OperaDeveloper", true},
    {"com.operasoftware.OperaGX", true},
    {"com.operasoftware.OperaNext", true},
    {"company.thebrowser.Browser", true},
    {"com.browseros.BrowserOS", true},
    {"ai.perplexity.comet", true},
    {"company.thebrowser.dia", true},
    {"com.sigmaos.sigmaos.macos", true},
    {"net.imput.helium", true},
    {"com.nousresearch.hermes", true},
    {"app.zen-browser.zen", true},
}};

// A process name, executable path, desktop-file name, Flatpak id, Snap name
// or table id in the tables' vocabulary (a table id, or a bundle-style id of
// the meeting-app table); other names come back trimmed and otherwise
// unchanged.
std::string canonical_app_id(std::string_view name);
// "zoom", "teams", "slack", "discord", "webex", a browser's own table id, or
// nothing for a name that is neither.
std::optional<std::string> app_family_key(std::string_view name);
// The table's browser flag for the name.
bool is_browser_bundle(std::string_view name);

}  // namespace velmor::detect
