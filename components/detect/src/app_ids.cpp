#include "detect/app_ids.hpp"

#include <algorithm>

#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace velmor::detect {

namespace {

// A lower-cased program name and the id it stands for.
struct Alias {
  std::string_view name;
  std::string_view id;
};
constexpr Alias kAliases[] = {
    // Executable and desktop-file names of the table's programs.
    {"zoom", "us.zoom.xos"},
    {"zoomlinux", "us.zoom.xos"},
    {"teams", "com.microsoft.teams2"},
    {"msteams", "com.microsoft.teams2"},
    {"ms-teams", "com.microsoft.teams2"},
    {"teams-for-linux", "com.microsoft.teams2"},
    {"slack", "com.slack.Slack"},
    {"slack-desktop", "com.slack.Slack"},
    {"discord", "com.discordapp.Discord"},
    {"webex", "com.cisco.webex"},
    {"ciscocollabhost", "com.cisco.webex"},
    {"chrome", "com.google.Chrome"},
    {"google-chrome", "com.google.Chrome"},
    {"google-chrome-beta", "com.google.Chrome"},
    {"google-chrome-stable", "com.google.Chrome"},
    {"msedge", "com.microsoft.edgemac"},
    {"microsoft-edge", "com.microsoft.edgemac"},
    {"microsoft-edge-stable", "com.microsoft.edgemac"},
    {"firefox", "org.mozilla.firefox"},
    {"firefox-bin", "org.mozilla.firefox"},
    {"brave", "com.brave.Browser"},
    {"brave-browser", "com.brave.Browser"},
    {"opera", "com.operasoftware.Opera"},
    {"opera-stable", "com.operasoftware.Opera"},
    {"opera-beta", "com.operasoftware.OperaNext"},
    {"opera-developer", "com.operasoftware.OperaDeveloper"},
    {"chromium", "org.chromium.Chromium"},
    {"chromium-browser", "org.chromium.Chromium"},
    {"vivaldi", "com.vivaldi.Vivaldi"},
    {"vivaldi-stable", "com.vivaldi.Vivaldi"},
    {"comet", "ai.perplexity.comet"},
    {"perplexity", "ai.perplexity.comet"},
    {"dia", "company.thebrowser.dia"},
    {"zen", "app.zen-browser.zen"},
    {"zen-bin", "app.zen-browser.zen"},
    {"zen-browser", "app.zen-browser.zen"},
    {"helium", "net.imput.helium"},
    {"helium-browser", "net.imput.helium"},
    {"hermes", "com.nousresearch.hermes"},
    {"browseros", "com.browseros.BrowserOS"},

    // Debian 12's packages: firefox-esr runs /usr/lib/firefox-esr/firefox-esr
    // (desktop entry firefox-esr.desktop); telegram-desktop runs
    // /usr/bin/telegram-desktop (org.telegram.desktop.desktop).
    {"firefox-esr", "org.mozilla.firefox"},
    {"telegram-desktop", "org.telegram.desktop"},

    // The makers' own .deb packages: Vivaldi runs /opt/vivaldi/vivaldi-bin;
    // Skype /usr/share/skypeforlinux/skypeforlinux; Mattermost
    // /opt/Mattermost/mattermost-desktop; the other channels of Edge and
    // Brave start /usr/bin/microsoft-edge-beta, -dev and
    // /usr/bin/brave-browser-beta, -nightly.
    {"vivaldi-bin", "com.vivaldi.Vivaldi"},
    {"skypeforlinux", "com.skype.skype"},
    {"mattermost-desktop", "Mattermost.Desktop"},
    {"microsoft-edge-beta", "com.microsoft.edgemac.Beta"},
    {"microsoft-edge-dev", "com.microsoft.edgemac.Dev"},
    {"brave-browser-beta", "com.brave.Browser.beta"},
    {"brave-browser-nightly", "com.brave.Browser.nightly"},

    // Flathub's application ids, lower-cased as a process's id is (from its
    // /.flatpak-info, its app-flatpak-<id> cgroup, FLATPAK_ID, or an exported
    // entry's X-Flatpak key). Ids that are table ids already, such as
    // org.mozilla.firefox, need no line here.
    {"us.zoom.zoom", "us.zoom.xos"},
    {"com.github.ismaelmartinez.teams_for_linux", "com.microsoft.teams2"},
    {"com.slack.slack", "com.slack.Slack"},
    {"com.discordapp.discord", "com.discordapp.Discord"},
    {"com.skype.client", "com.skype.skype"},
    {"com.mattermost.desktop", "Mattermost.Desktop"},
    {"com.tencent.wechat", "com.tencent.xinWeChat"},
    {"com.google.chrome", "com.google.Chrome"},
    {"com.microsoft.edge", "com.microsoft.edgemac"},
    {"com.brave.browser", "com.brave.Browser"},
    {"com.vivaldi.vivaldi", "com.vivaldi.Vivaldi"},
    {"com.opera.opera", "com.operasoftware.Opera"},
    {"org.chromium.chromium", "org.chromium.Chromium"},
    {"app.zen_browser.zen", "app.zen-browser.zen"},

    // Snap Store names (SNAP_NAME, /snap/bin/<name>, X-SnapInstanceName)
    // where they differ from the program's own name: the snaps zoom-client
    // and skype. slack, discord, teams-for-linux, telegram-desktop, firefox,
    // chromium, brave, opera and vivaldi are named like their programs.
    {"zoom-client", "us.zoom.xos"},
    {"skype", "com.skype.skype"},
};

// The family key and the table ids of each meeting application.
struct Family {
  std::string_view key;
  std::array<std::string_view, 3> ids;
};
constexpr Family kFamilies[] = {
    {"zoom", {"us.zoom.xos"}},
    {"teams", {"com.microsoft.teams", "com.microsoft.teams2"}},
    {"slack", {"com.slack.Slack", "com.tinyspeck.slackmacgap"}},
    {"discord", {"com.hnc.Discord", "com.discordapp.Discord"}},
    {"webex", {"com.cisco.webex", "Cisco-Systems.Spark", "com.cisco.webexmeetingsapp"}},
};

bool is_table_id(std::string_view text) {
  return std::any_of(DETECT_APP_TABLE.begin(), DETECT_APP_TABLE.end(),
                     [&](const DetectAppRow& row) { return row.id == text; });
}

std::string_view strip_suffixes(std::string_view name, std::string_view suffix) {
  while (name.ends_with(suffix)) name.remove_suffix(suffix.size());
  return name;
}

std::optional<std::string_view> alias_of(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (const auto& alias : kAliases) {
    if (alias.name == lower) return alias.id;
  }
  return std::nullopt;
}

}  // namespace

std::string canonical_app_id(std::string_view name) {
  const std::string trimmed = unicode_trim(name);
  if (is_table_id(trimmed)) return trimmed;
  std::string_view base = trimmed;
  if (const auto slash = base.find_last_of("/\\"); slash != std::string_view::npos) {
    base = base.substr(slash + 1);
  }
  const std::string rest = unicode_trim(base);
  const std::string_view without_exe = strip_suffixes(rest, ".exe");
  const std::string_view stripped = strip_suffixes(without_exe, ".desktop");
  if (stripped.empty()) return trimmed;
  if (auto id = alias_of(stripped)) return std::string(*id);
  // A Flatpak id whose last part is "desktop" (lower-cased, as a process's
  // id is) is no desktop-file name.
  if (auto id = alias_of(without_exe)) return std::string(*id);
  return trimmed;
}

std::optional<std::string> app_family_key(std::string_view name) {
  const std::string c = canonical_app_id(name);
  for (const auto& f : kFamilies) {
    if (!c.empty() && std::find(f.ids.begin(), f.ids.end(), c) != f.ids.end())
      return std::string(f.key);
  }
  if (is_browser_bundle(c) && is_table_id(c)) return c;
  return std::nullopt;
}

bool is_browser_bundle(std::string_view name) {
  const std::string c = canonical_app_id(name);
  for (const auto& row : DETECT_APP_TABLE) {
    if (row.id == c || row.id == name) return row.browser;
  }
  return false;
}

}  // namespace velmor::detect
