#include "detect/meeting_apps.hpp"
#include "printers.hpp"
#include "util/testing/hostile_input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace velmor::detect {
namespace {

TEST(AppId, OneRuleJoinsExecutableNamesTableRowsAndStoredIds) {
  struct Case {
    std::string_view a, b;
    bool same;
  } cases[] = {
      {"zoom.exe", "zoom", true},  // a table row and what the scan reports
      {"ZOOM.EXE", "zoom", true},
      {"Zoom", "zoom", true},          // a stored id in another letter case
      {"zoom.exe", "zoom.exe", true},  // the scan of an executable named ZOOM.EXE
      {"us.zoom.xos", "US.ZOOM.XOS", true},
      {"zoom", "zoomx", false},
      {"tool.exe.exe", "tool", false},  // one ending only, outside the vocabulary
      {"zoom.ex", "zoom", false},
      {"zoom", "zoom.app", false},
      {"\xC3\x84pp", "\xC3\xA4pp", false},    // only ASCII letters fold
      {"com.hnc.Discord", "discord", false},  // one family, two table ids
      // The names of one program on this platform meet its table rows.
      {"teams-for-linux", "teams.exe", true},
      {"teams-for-linux", "com.microsoft.teams2", true},
      {"com.github.ismaelmartinez.teams_for_linux", "ms-teams.exe", true},
      {"us.zoom.zoom", "zoom", true},  // Flatpak Zoom and the .deb's program
      {"zoom-client", "zoom.exe", true},
      {"google-chrome-stable", "chrome", true},
      {"firefox-esr", "firefox.exe", true},
      {"firefox-esr", "chromium", false},
      {"/usr/lib/firefox-esr/firefox-esr", "org.mozilla.firefox", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_app_id(c.a, c.b), c.same) << c.a << " ~ " << c.b;
    EXPECT_EQ(same_app_id(c.b, c.a), c.same) << c.b << " ~ " << c.a;
  }
}

TEST(AppId, FromAnExecutableFileName) {
  struct Case {
    std::string_view file;
    std::optional<InstalledApp> app;
  } cases[] = {
      {"Zoom.exe", InstalledApp{"zoom", "Zoom"}},
      {"zoom", InstalledApp{"zoom", "zoom"}},
      {" \tTeams .exe\n", InstalledApp{"teams", "Teams"}},
      {"ZOOM.EXE", InstalledApp{"zoom.exe", "ZOOM.EXE"}},  // only a lower-case ending goes
      {"a.exe.exe", InstalledApp{"a", "a"}},
      {"\xC3\x9C"
       "ber.exe",
       InstalledApp{"\xC3\x9C"
                    "ber",
                    "\xC3\x9C"
                    "ber"}},
      {".exe", std::nullopt},
      {"  ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(app_from_executable(c.file), c.app) << c.file;
}

TEST(AppId, DebugText) {
  EXPECT_EQ(debug_text(InstalledApp{"zoom", "Zo\"om\\"}),
            R"(InstalledApp { id: "zoom", name: "Zo\"om\\" })");
}

TEST(MeetingApps, TablesKeepTheirRows) {
  EXPECT_EQ(MEETING_APPS.size(), 30u);
  EXPECT_EQ(MEETING_APPS.front().id, "us.zoom.xos");
  EXPECT_EQ(MEETING_APPS.back().id, "mattermost.exe");
  EXPECT_EQ(BROWSER_APP_IDS.size(), 13u);
}

TEST(MeetingApps, BrowserTest) {
  for (std::string_view id :
       {"chrome.exe", "CHROME.EXE", "chrome", "msedge", "Firefox", "com.google.chrome", "opera"}) {
    EXPECT_TRUE(is_browser_app(id)) << id;
  }
  for (std::string_view id : {"chromium", "", "edge", "epiphany"}) {
    EXPECT_FALSE(is_browser_app(id)) << id;
  }
}

// The ids the microphone scan gives programs as this platform packages them
// (executable names, Flatpak ids, Snap names, lower-cased) reach the rows of
// the tables; programs the tables do not name stay unnamed.
TEST(MeetingApps, LinuxPackagingsOfTheTablesPrograms) {
  struct Case {
    std::string_view id;
    std::optional<std::string> name;
    bool browser;
  } cases[] = {
      {"firefox-esr", "firefox-esr", true},  // a browser answers its own name
      {"google-chrome-stable", "google-chrome-stable", true},
      {"chrome", "chrome", true},
      {"microsoft-edge-stable", "microsoft-edge-stable", true},
      {"msedge", "msedge", true},
      {"vivaldi-bin", "vivaldi-bin", true},
      {"brave-browser", "brave-browser", true},
      {"org.mozilla.firefox", "org.mozilla.firefox", true},  // Flatpak Firefox
      {"com.google.chrome", "com.google.chrome", true},
      {"com.microsoft.edge", "com.microsoft.edge", true},
      {"teams-for-linux", "Microsoft Teams", false},
      {"com.github.ismaelmartinez.teams_for_linux", "Microsoft Teams", false},
      {"ciscocollabhost", "Webex", false},
      {"skypeforlinux", "Skype", false},
      {"skype", "Skype", false},
      {"telegram-desktop", "Telegram", false},
      {"org.telegram.desktop", "Telegram", false},
      {"us.zoom.zoom", "Zoom", false},
      {"zoom-client", "Zoom", false},
      {"com.slack.slack", "Slack", false},
      {"com.discordapp.discord", "Discord", false},
      {"mattermost-desktop", "Mattermost", false},
      {"com.mattermost.desktop", "Mattermost", false},
      {"chromium", std::nullopt, false},  // a browser of the window scan only
      {"org.chromium.chromium", std::nullopt, false},
      {"epiphany", std::nullopt, false},
      {"element-desktop", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(meeting_app_name({std::string(c.id), std::string(c.id)}, {}), c.name) << c.id;
    EXPECT_EQ(is_browser_app(c.id), c.browser) << c.id;
  }
}

TEST(MeetingApps, DisplayNameOfAMeetingApplication) {
  const std::vector<CustomApp> custom = {
      {"NOTES", "My Notes"}, {"zoom.exe", "Not the table"}, {"blank", ""}, {"notes", "Second"}};
  struct Case {
    InstalledApp app;
    std::optional<std::string> name;
  } cases[] = {
      {{"zoom", "zoom"}, "Zoom"},  // the scan's id meets the ".exe" row
      {{"ZOOM.EXE", "ZOOM.EXE"}, "Zoom"},
      {{"us.zoom.xos", ""}, "Zoom"},
      {{"teams", "Teams"}, "Microsoft Teams"},
      {{"ms-teams", "ms-teams"}, "Microsoft Teams"},
      {{"mattermost", "Mattermost"}, "Mattermost"},
      {{"chrome", "Google Chrome"}, "Google Chrome"},  // a browser keeps its own name
      {{"chrome.exe", ""}, "chrome.exe"},
      {{"notes", "notes"}, "My Notes"},  // the first user entry, any case
      {{"blank", "Blank"}, ""},          // as stored, even empty
      {{"windows:hkcu:Zoom", "Zoom"}, std::nullopt},
      {{"gedit", "gedit"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(meeting_app_name(c.app, custom), c.name) << c.app.id;
  }
  EXPECT_EQ(meeting_app_name({"notes", "notes"}, {}), std::nullopt);
}

TEST(MeetingApps, CandidatesLeaveOutWhatCannotBeAddedAndPutRecentUsersFirst) {
  const std::vector<InstalledApp> installed = {
      {"", "No Program"},                // no id
      {"blank", ""},                     // no name
      {"APP.VELMOR.DESKTOP", "Velmor"},  // the program itself
      {"zoom", "Zoom"},                  // a built-in meeting app
      {"firefox", "Firefox"},            // a browser
      {"notes", "Notes"},                // already added by the user
      {"beta", "Beta"},
      {"Beta.exe", "Beta Two"},                   // the same id again: the first wins
      {"us.zoom.zoom", "Zoom Workplace"},         // Flatpak Zoom: a built-in meeting app
      {"google-chrome-stable", "Google Chrome"},  // a browser by its Linux name
      {"delta", "Delta"},
      {"alpha", "alpha"},
      {"gamma", "Gamma"},
  };
  const std::vector<CustomApp> custom = {{"NOTES.exe", "Notes"}};
  const std::vector<std::string> recent = {"gamma", "other", "BETA"};
  EXPECT_EQ(list_meeting_app_candidates(installed, custom, recent, "app.velmor.desktop"),
            (std::vector<MeetingAppCandidate>{
                {"gamma", "Gamma", true},
                {"beta", "Beta", true},
                {"alpha", "alpha", false},  // lower-cased names: "alpha" before "delta"
                {"delta", "Delta", false},
            }));
  EXPECT_TRUE(list_meeting_app_candidates({}, custom, recent, "app.velmor.desktop").empty());
}

// A machine with very many desktop entries: every id is looked up once, so
// the list costs time linear in the entries (and the sort). Comparing each
// entry with every one taken before took 15 s for 10,000 entries and gave
// no answer within minutes for 100,000.
TEST(MeetingApps, CandidatesOfAHundredThousandEntriesComeAtOnce) {
  constexpr size_t kTools = 100'000;
  std::vector<InstalledApp> installed;
  for (size_t i = 0; i < kTools; ++i) {
    installed.push_back({"tool-" + std::to_string(i), "Tool " + std::to_string(i)});
  }
  // The same ids again in capitals and with ".exe", and what can never be
  // added: none of them is listed.
  for (size_t i = 0; i < kTools; i += 10) {
    installed.push_back(
        {"TOOL-" + std::to_string(i) + ".exe", "Another Tool " + std::to_string(i)});
  }
  installed.push_back({"zoom", "Zoom"});
  installed.push_back({"firefox-esr", "Firefox ESR"});
  installed.push_back({"App.Velmor.Desktop", "Velmor"});
  const std::vector<CustomApp> custom = {{"tool-7", "Seven"}};
  const std::vector<std::string> recent = {"TOOL-99999", "other", "tool-5.exe"};

  const auto started = std::chrono::steady_clock::now();
  const auto candidates =
      list_meeting_app_candidates(installed, custom, recent, "app.velmor.desktop");
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, test_support::time_bound(std::chrono::seconds(5)))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

  ASSERT_EQ(candidates.size(), kTools - 1);
  EXPECT_EQ(candidates[0], (MeetingAppCandidate{"tool-99999", "Tool 99999", true}));
  EXPECT_EQ(candidates[1], (MeetingAppCandidate{"tool-5", "Tool 5", true}));
  // The rest by lower-cased name, byte by byte.
  EXPECT_EQ(candidates[2], (MeetingAppCandidate{"tool-0", "Tool 0", false}));
  EXPECT_EQ(candidates[3], (MeetingAppCandidate{"tool-1", "Tool 1", false}));
  EXPECT_EQ(candidates[4], (MeetingAppCandidate{"tool-10", "Tool 10", false}));
  EXPECT_EQ(candidates.back(), (MeetingAppCandidate{"tool-99998", "Tool 99998", false}));
  EXPECT_TRUE(std::none_of(candidates.begin(), candidates.end(), [](const auto& c) {
    return c.id == "tool-7" || c.name.starts_with("Another");
  }));
}

TEST(MeetingApps, CandidateNamesSortAfterFullLowerCasing) {
  const std::vector<InstalledApp> installed = {
      {"b",
       "\xC3\x89"
       "clair"},  // É: after lower-casing é, past every ASCII letter
      {"a", "Zed"},
      {"c", "zebra"},
      {"d", "Ze"},
  };
  std::vector<std::string> names;
  for (const auto& c : list_meeting_app_candidates(installed, {}, {}, "app.velmor.desktop")) {
    names.push_back(c.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Ze", "zebra", "Zed",
                                             "\xC3\x89"
                                             "clair"}));
}

TEST(MeetingTitles, FromBrowserWindowTitles) {
  const std::string hundred(100, 'x');
  struct Case {
    std::optional<std::string> title;
    std::optional<std::string> meeting;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"Weekly sync - Google Chrome", "Weekly sync"},
      {"Weekly sync - Google Chrome - Google Chrome", "Weekly sync"},
      {"Weekly sync - Google Chrome \xE2\x80\x94 Google Chrome", "Weekly sync - Google Chrome"},
      {"Weekly sync - Microsoft Edge", "Weekly sync"},
      {"Meet - Design review", "Design review"},
      {"meet - Design review", "meet - Design review"},
      {"Meet \xE2\x80\x93 Design review - Google Chrome", "Design review"},
      {"Meet - Meet - x", "Meet - x"},
      {"  ZOOM Meeting ", std::nullopt},
      {"Google Meet - Google Chrome", std::nullopt},
      {"Meet - abc-defg-hij", std::nullopt},  // a bare Meet code
      {"ABC-DEFG-HIJ", "ABC-DEFG-HIJ"},
      {hundred, std::string(80, 'x')},
      {std::string(79, 'x') + "\xC3\xA9\xC3\xA9", std::string(79, 'x') + "\xC3\xA9"},
      {" \t\xE2\x80\x83 ", std::nullopt},
      {"Meet - x - Google Chrome", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(meeting_title_from_window_title(c.title), c.meeting) << c.title.value_or("(none)");
  }
}

TEST(MeetingLinks, RebuiltFromUrls) {
  struct Case {
    std::string_view url;
    std::optional<std::string> link;
  } cases[] = {
      {"https://meet.google.com/abc-defg-hij?authuser=1", "https://meet.google.com/abc-defg-hij"},
      {"  https://MEET.google.com/abc-defg-hij/extra  ", "https://meet.google.com/abc-defg-hij"},
      {"https://meet.google.com/abc-Defg-hij", std::nullopt},
      {"https://meet.google.com/", std::nullopt},
      {"http://meet.google.com/abc-defg-hij", std::nullopt},
      {"https://us02web.zoom.us/j/1234567890?pwd=s3cr3t&uname=x",
       "https://us02web.zoom.us/j/1234567890?pwd=s3cr3t"},
      {"https://zoom.us/j/12345678", std::nullopt},  // 8 digits
      {"https://zoom.us/j/12345678a9", std::nullopt},
      {"https://zoom.us/wc/join/123456789", "https://zoom.us/j/123456789"},
      {"https://zoom.us/wc/123456789/join", "https://zoom.us/j/123456789"},
      {"https://zoom.us/wc/123456789", "https://zoom.us/j/123456789"},
      {"https://zoom.us/s/123456789", std::nullopt},
      {"https://zoom.us:443/j/123456789#frag", "https://zoom.us/j/123456789"},
      {"https://notzoom.us/j/123456789", std::nullopt},
      {"https://Teams.Microsoft.com/l/meetup-join/19%3Ameeting/0?context=%7B%7D#x",
       "https://teams.microsoft.com/l/meetup-join/19%3Ameeting/0?context=%7B%7D#x"},
      {"https://teams.live.com/meet/9876", "https://teams.live.com/meet/9876"},
      {"https://teams.live.com/meet", std::nullopt},
      {"https://teams.microsoft.com/l/chat/0", std::nullopt},
      {"https://example.com/j/123456789", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(meeting_link_from_url(c.url), c.link) << c.url;
}

TEST(MeetingLinks, TheZoomPasswordGoesBackFormEncoded) {
  // A password read from outside cannot add keys or a fragment to the link.
  struct Case {
    std::string_view query;
    std::string suffix;
  } cases[] = {
      {"pwd=abc.1_-*", "?pwd=abc.1_-*"},
      {"x=1&pwd=a%26b%23c&pwd=second", "?pwd=a%26b%23c"},
      {"pwd=a+b%2Bc", "?pwd=a+b%2Bc"},
      {"pwd=%zz", "?pwd=%25zz"},
      {"pwd=%C3", "?pwd=%EF%BF%BD"},  // not UTF-8: replaced
      {"p%77d=x", "?pwd=x"},
      {"pwd", "?pwd="},
      {"PWD=x&&", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(zoom_pwd_suffix(c.query), c.suffix) << c.query;
  EXPECT_EQ(meeting_link_from_url("https://zoom.us/j/123456789?pwd=a%26uname%3Dx%23y"),
            "https://zoom.us/j/123456789?pwd=a%26uname%3Dx%23y");
}

}  // namespace
}  // namespace velmor::detect
