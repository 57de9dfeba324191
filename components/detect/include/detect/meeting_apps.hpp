// The built-in knowledge of which applications hold meetings and which are
// browsers, and the small recognisers that turn what detection sees into
// display names, candidate lists, meeting titles and joinable links.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/installed_app.hpp"

namespace velmor::detect {

struct MeetingAppRow {
  std::string_view id;
  std::string_view name;
};

inline constexpr std::array<MeetingAppRow, 30> MEETING_APPS{{
    {"us.zoom.xos", "Zoom"},
    {"zoom.exe", "Zoom"},
    {"com.microsoft.teams2", "Microsoft Teams"},
    {"com.microsoft.teams", "Microsoft Teams"},
    {"ms-teams.exe", "Microsoft Teams"},
    {"teams.exe", "Microsoft Teams"},
    {"com.cisco.webexmeetingsapp", "Webex"},
    {"Cisco-Systems.Spark", "Webex"},
    {"webex.exe", "Webex"},
    {"com.tinyspeck.slackmacgap", "Slack"},
    {"slack.exe", "Slack"},
    {"com.hnc.Discord", "Discord"},
    {"discord.exe", "Discord"},
    {"com.apple.FaceTime", "FaceTime"},
    {"jp.naver.line.mac", "LINE"},
    {"line.exe", "LINE"},
    {"com.larksuite.lark", "Lark"},
    {"com.bytedance.macos.feishu", "Lark"},
    {"ru.keepcoder.Telegram", "Telegram"},
    {"org.telegram.desktop", "Telegram"},
    {"net.whatsapp.WhatsApp", "WhatsApp"},
    {"com.skype.skype", "Skype"},
    {"com.vng.zalo", "Zalo"},
    {"com.kakao.KakaoTalkMac", "KakaoTalk"},
    {"com.tencent.xinWeChat", "WeChat"},
    {"com.tencent.meeting", "Tencent Meeting"},
    {"com.alibaba.DingTalkMac", "DingTalk"},
    {"com.amazon.Amazon-Chime", "Amazon Chime"},
    {"Mattermost.Desktop", "Mattermost"},
    {"mattermost.exe", "Mattermost"},
}};

inline constexpr std::array<std::string_view, 13> BROWSER_APP_IDS{
    "com.google.Chrome",
    "com.apple.Safari",
    "org.mozilla.firefox",
    "com.microsoft.edgemac",
    "company.thebrowser.Browser",
    "com.brave.Browser",
    "com.operasoftware.Opera",
    "com.vivaldi.Vivaldi",
    "chrome.exe",
    "msedge.exe",
    "firefox.exe",
    "brave.exe",
    "opera.exe",
};

// Whether the id is one of the browsers.
bool is_browser_app(std::string_view id);

// The display name of an application when it counts as a meeting
// application: the table's name, a browser's own name (its id when the name
// is empty), or the name of the user's entry; nothing otherwise.
std::optional<std::string> meeting_app_name(const InstalledApp& app,
                                            const std::vector<CustomApp>& custom_apps);

// An installed application the user may add as a meeting application.
struct MeetingAppCandidate {
  std::string id;
  std::string name;
  bool recent = false;  // listed in recent_mic_apps
  bool operator==(const MeetingAppCandidate&) const = default;
};

// The installed applications (as list_installed_apps gives them) that are
// not already meeting applications, browsers, the program itself or
// user-added, each id once; recent microphone users first, in the order of
// `recent`, then the rest by lower-cased name.
std::vector<MeetingAppCandidate> list_meeting_app_candidates(
    const std::vector<InstalledApp>& installed, const std::vector<CustomApp>& custom_apps,
    const std::vector<std::string>& recent, std::string_view own_id);
// The same over the applications installed on this machine now.
std::vector<MeetingAppCandidate> list_meeting_app_candidates(
    const std::vector<CustomApp>& custom_apps, const std::vector<std::string>& recent,
    std::string_view own_id);

// The meeting title a browser window's title shows, without the browser's
// suffix and the "Meet - " prefix; nothing for generic names and bare
// meeting codes. At most 80 code points.
std::optional<std::string> meeting_title_from_window_title(const std::optional<std::string>& title);

// A joinable Google Meet, Zoom or Microsoft Teams link rebuilt from a URL
// (only https), or nothing.
std::optional<std::string> meeting_link_from_url(std::string_view url);

// "?pwd=<password>" from a Zoom URL's query, the password form-encoded;
// empty when the query holds no "pwd".
std::string zoom_pwd_suffix(std::string_view query);

}  // namespace velmor::detect
