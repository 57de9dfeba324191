#include "detect/meeting_windows.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/scripted_tree.hpp"
#include "support/scripted_windows.hpp"

namespace velmor::detect {
namespace {

using testing::ScriptedBus;
using testing::ScriptedDisplay;
using testing::ScriptedNode;
using testing::ScriptedTree;
using testing::ScriptedWindowCapture;

TEST(AppNames, CanonicalIdsFamilyKeysAndBrowserFlags) {
  struct Case {
    std::string_view name;
    std::string_view canonical;
    std::optional<std::string_view> key;
    bool browser;
  } cases[] = {
      {"  us.zoom.xos ", "us.zoom.xos", "zoom", false},
      {"zoom", "us.zoom.xos", "zoom", false},
      {"/opt/zoom/ZoomLinux", "us.zoom.xos", "zoom", false},
      {"C:\\Program Files\\Zoom\\Zoom.exe", "us.zoom.xos", "zoom", false},
      {"zoom.exe.exe", "us.zoom.xos", "zoom", false},
      {"zoom.desktop", "us.zoom.xos", "zoom", false},
      {"Zoom.EXE", "Zoom.EXE", std::nullopt, false},  // the suffix test counts case
      {"US.ZOOM.XOS", "US.ZOOM.XOS", std::nullopt, false},
      {".exe", ".exe", std::nullopt, false},
      {"ms-teams.exe", "com.microsoft.teams2", "teams", false},
      {"teams-for-linux", "com.microsoft.teams2", "teams", false},
      {"com.microsoft.teams", "com.microsoft.teams", "teams", false},
      {"com.tinyspeck.slackmacgap", "com.tinyspeck.slackmacgap", "slack", false},
      {"msedge.exe", "com.microsoft.edgemac", "com.microsoft.edgemac", true},
      {"com.google.Chrome.canary", "com.google.Chrome.canary", "com.google.Chrome.canary", true},
      {"/opt/google/chrome/chrome", "com.google.Chrome", "com.google.Chrome", true},
      {"firefox-bin", "org.mozilla.firefox", "org.mozilla.firefox", true},
      {"gedit", "gedit", std::nullopt, false},
      // Linux packagings: Debian's, the makers' .debs, Flatpak ids (as
      // written and lower-cased), Snap names.
      {"firefox-esr", "org.mozilla.firefox", "org.mozilla.firefox", true},
      {"/usr/lib/firefox-esr/firefox-esr", "org.mozilla.firefox", "org.mozilla.firefox", true},
      {"vivaldi-bin", "com.vivaldi.Vivaldi", "com.vivaldi.Vivaldi", true},
      {"microsoft-edge-beta", "com.microsoft.edgemac.Beta", "com.microsoft.edgemac.Beta", true},
      {"us.zoom.Zoom", "us.zoom.xos", "zoom", false},
      {"us.zoom.Zoom.desktop", "us.zoom.xos", "zoom", false},
      {"com.github.IsmaelMartinez.teams_for_linux", "com.microsoft.teams2", "teams", false},
      {"com.slack.Slack", "com.slack.Slack", "slack", false},
      {"com.slack.slack", "com.slack.Slack", "slack", false},
      {"com.discordapp.discord", "com.discordapp.Discord", "discord", false},
      {"com.microsoft.Edge", "com.microsoft.edgemac", "com.microsoft.edgemac", true},
      {"app.zen_browser.zen", "app.zen-browser.zen", "app.zen-browser.zen", true},
      {"zoom-client", "us.zoom.xos", "zoom", false},
      // Meeting applications the scan's table does not list: no family.
      {"com.mattermost.Desktop", "Mattermost.Desktop", std::nullopt, false},
      {"com.mattermost.desktop", "Mattermost.Desktop", std::nullopt, false},
      {"telegram-desktop", "org.telegram.desktop", std::nullopt, false},
      {"org.telegram.desktop", "org.telegram.desktop", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_app_id(c.name), c.canonical) << c.name;
    EXPECT_EQ(app_family_key(c.name), c.key) << c.name;
    EXPECT_EQ(is_browser_bundle(c.name), c.browser) << c.name;
  }
}

class ScriptedProcesses final : public ProcessList {
 public:
  std::vector<ProcessInfo> list;
  int reads = 0;
  std::vector<ProcessInfo> processes() override {
    ++reads;
    return list;
  }
};

TEST(RunningApps, EachProgramOnceUnderTheFirstRowOfItsFamilyWithoutItsChildren) {
  ScriptedProcesses p;
  p.list = {
      {900, 1, "chrome", "/opt/google/chrome/chrome", "/opt/google/chrome/chrome", false},
      {901, 900, "chrome", "/opt/google/chrome/chrome", "--type=renderer", false},  // a renderer
      {500, 1, "teams-for-linux", std::nullopt, std::nullopt, false},
      {600, 1, "bash", "/usr/bin/bash", "zoom", false},     // named zoom by its first argument
      {700, 1, "slack", std::nullopt, std::nullopt, true},  // a zombie
      {800, 1, "gedit", "/usr/bin/gedit", "gedit", false},
      {300, 1, "firefox-esr", "/usr/lib/firefox-esr/firefox-esr", "firefox-esr", false},
  };
  const std::vector<RunningApp> expected = {
      {"us.zoom.xos", "bash", 600},
      {"com.microsoft.teams2", "teams-for-linux", 500},
      {"com.google.Chrome", "chrome", 900},
      {"org.mozilla.firefox", "firefox-esr", 300},
  };
  EXPECT_EQ(running_meeting_apps(p), expected);
}

TEST(WindowTitles, FamiliesAndMeetCodes) {
  using F = MeetingFamily;
  struct Case {
    std::string_view title;
    std::vector<F> families;
  } cases[] = {
      {"Meet - abc-defg-hij - Google Chrome", {F::GoogleMeet}},
      {"Meet - abc-defg-hij", {F::GoogleMeet}},
      {"Meet - abc-defg-hi", {}},
      {"Meet - abc-DEFG-hij", {F::GoogleMeet}},  // letters are lower-cased first
      {"Meet - ab1-defg-hij", {}},
      {"Google Meet", {F::GoogleMeet}},
      {"Weekly | Microsoft Teams", {F::MicrosoftTeams}},
      {"Zoom Meeting", {F::Zoom}},
      {"Huddle in #general - Slack", {F::Slack}},
      {"Discord | Voice", {F::Discord}},
      {"Discord", {}},
      {"Webex meeting", {F::Webex}},
      {"Cisco Webex", {F::Webex}},
      {"Zoom Meeting and Microsoft Teams", {F::MicrosoftTeams, F::Zoom}},
  };
  for (const auto& c : cases) EXPECT_EQ(title_meeting_families(c.title), c.families) << c.title;
}

TEST(SharingTexts, PresentersAndViewedScreensButNotOwnSharingControls) {
  struct Case {
    std::string text;
    bool sharing;
  } cases[] = {
      {"Alice Is Presenting", true},
      {"You\xE2\x80\x99re viewing Bob\xE2\x80\x99s screen", true},
      {"You are viewing Bob's screen", true},
      {"Bob's screen, selected", true},
      {"Slides (Presentation)", true},
      {"Carol is screen sharing", true},
      {"  DAVE IS SHARING  ", true},
      {"Stop sharing", false},
      {"Share screen", false},
      {"You are presenting", false},
      {"You're sharing Bob's screen", false},
      {"Present now", false},
      {"Presenting", false},
      {", selected", false},
      {std::string(150, 'x') + " is presenting", false},  // longer than 160 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(is_sharing_text(c.text), c.sharing) << c.text;
}

MeetingFamily family_named(const std::string& name) {
  for (auto f :
       {MeetingFamily::Zoom, MeetingFamily::GoogleMeet, MeetingFamily::MicrosoftTeams,
        MeetingFamily::Slack, MeetingFamily::Discord, MeetingFamily::Webex, MeetingFamily::Web}) {
    std::string n(display_name(f));
    std::erase(n, ' ');
    if (n == name) return f;
  }
  throw std::invalid_argument(name);
}
MeetingWindowKind kind_named(const std::string& name) {
  if (name == "MeetingApp") return MeetingWindowKind::MeetingApp;
  if (name == "Browser") return MeetingWindowKind::Browser;
  return MeetingWindowKind::Other;
}

constexpr WindowHandle kWindow = 0x400007;
constexpr uint32_t kPid = 4242;

// One window of one program, its title and tree as scripted.
std::optional<MeetingWindow> snapshot(const std::string& app_id,
                                      const std::optional<std::string>& title,
                                      std::shared_ptr<ScriptedTree> tree) {
  auto display = std::make_shared<ScriptedDisplay>();
  display->add(kWindow, {kPid, title});
  ScriptedWindowCapture windows(display);
  ScriptedBus bus;
  bus.trees[kPid] = std::move(tree);
  return snapshot_meeting_window(kWindow, kPid, {{app_id, "program", int32_t(kPid)}}, windows, bus);
}

TEST(WindowSnapshot, FollowsTheRolesAndVocabularyOfTheCases) {
  std::ifstream in(VELMOR_DETECT_FIXTURES "/meeting_window_cases.json");
  ASSERT_TRUE(in);
  const auto cases = nlohmann::json::parse(in);
  for (const auto& c : cases) {
    const std::string name = c["case"];
    auto tree = std::make_shared<ScriptedTree>();
    tree->add_json(c["tree"], std::nullopt);
    const std::optional<std::string> title =
        c["title"].is_null() ? std::nullopt : std::optional<std::string>(c["title"]);
    auto w = snapshot(c["app_id"], title, tree);
    ASSERT_TRUE(w) << name;
    const auto& e = c["expect"];
    EXPECT_EQ(w->family, family_named(e["family"])) << name;
    EXPECT_EQ(w->kind, kind_named(e["kind"])) << name;
    EXPECT_EQ(w->validated, e["validated"].get<bool>()) << name;
    EXPECT_EQ(w->sharing, e.value("sharing", false)) << name;
    EXPECT_EQ(w->window_title, e["title"].is_null()
                                   ? std::nullopt
                                   : std::optional<std::string>(e["title"].get<std::string>()))
        << name;
    std::vector<std::string> notes;
    for (const auto& n : e["notes"]) {
      notes.emplace_back(n == "first" ? kNoteIncomplete : kNoteNotValidated);
    }
    EXPECT_EQ(w->notes, notes) << name;
    EXPECT_TRUE(w->accessible) << name;
    EXPECT_EQ(w->pid, kPid) << name;
    EXPECT_EQ(w->app_id, c["app_id"].get<std::string>()) << name;
    EXPECT_EQ(w->app_name, "program") << name;
    EXPECT_LE(tree->extents_requests, 1) << name << ": extents are asked in one request";
  }
}

// A frame whose first child is a visible Leave button, then `extra` more
// elements: a chain `deep` levels down, or labels side by side.
std::shared_ptr<ScriptedTree> leave_tree(int deep, int labels) {
  auto tree = std::make_shared<ScriptedTree>();
  ScriptedNode frame;
  frame.node.atspi_role = ATSPI_ROLE_FRAME;
  const AccessibleId root = tree->add(frame, std::nullopt);
  ScriptedNode leave;
  leave.node.atspi_role = ATSPI_ROLE_PUSH_BUTTON;
  leave.node.name = "Leave";
  tree->add(leave, root);
  AccessibleId parent = root;
  for (int depth = 1; depth <= deep; ++depth) {
    ScriptedNode panel;
    panel.node.atspi_role = ATSPI_ROLE_PANEL;
    parent = tree->add(panel, parent);
  }
  for (int i = 0; i < labels; ++i) {
    ScriptedNode label;
    label.node.atspi_role = ATSPI_ROLE_LABEL;
    tree->add(label, root);
  }
  return tree;
}

TEST(WindowSnapshot, TheWalkStopsBelowDepth32AndAfter4000Elements) {
  struct Case {
    const char* what;
    int deep, labels;
    bool complete;
    size_t elements;
  } cases[] = {
      {"depth 32", 32, 0, true, 34},
      {"depth 33", 33, 0, false, 34},  // the element at depth 33 is never read
      {"4,000 elements", 0, 3998, true, 4000},
      {"4,001 elements", 0, 3999, false, 4000},
  };
  for (const auto& c : cases) {
    auto tree = leave_tree(c.deep, c.labels);
    std::vector<UiaElement> elements;
    EXPECT_EQ(walk_automation_tree(*tree, tree->root(), 0, elements), c.complete) << c.what;
    EXPECT_EQ(elements.size(), c.elements) << c.what;

    auto w = snapshot("us.zoom.xos", "Zoom Meeting", tree);
    ASSERT_TRUE(w) << c.what;
    EXPECT_EQ(w->validated, c.complete) << c.what << ": the Leave button was read first";
    EXPECT_EQ(w->notes.size(), c.complete ? 0u : 2u) << c.what;
  }
}

TEST(WindowSnapshot, NoRecordWithoutARunningAppOrATree) {
  auto display = std::make_shared<ScriptedDisplay>();
  display->add(kWindow, {kPid, "Zoom Meeting"});
  ScriptedWindowCapture windows(display);
  ScriptedBus bus;
  bus.trees[kPid] = leave_tree(0, 0);
  EXPECT_FALSE(snapshot_meeting_window(kWindow, kPid, {{"us.zoom.xos", "zoom", 1}}, windows, bus));
  ScriptedBus empty;
  EXPECT_FALSE(
      snapshot_meeting_window(kWindow, kPid, {{"us.zoom.xos", "zoom", kPid}}, windows, empty));
}

TEST(MeetingWindowScan, ReadsTheWindowsOfRunningMeetingProgramsInHandleOrder) {
  auto processes = std::make_shared<ScriptedProcesses>();
  processes->list = {{10, 1, "zoom", std::nullopt, std::nullopt, false},
                     {20, 1, "firefox", std::nullopt, std::nullopt, false},
                     {30, 1, "gedit", std::nullopt, std::nullopt, false}};
  auto display = std::make_shared<ScriptedDisplay>();
  display->add(0x300, {20, "Inbox"});
  display->add(0x500, {10, "Zoom Meeting"});
  display->add(0x200, {10, "Zoom Workplace"});
  display->add(0x100, {30, "notes.txt"});  // no meeting program
  display->add(0x50, {std::nullopt, "No owner"});
  int opened = 0;
  auto scanner = meeting_window_scanner(processes, std::make_shared<ScriptedWindowCapture>(display),
                                        [&]() -> std::unique_ptr<AccessibilityBus> {
                                          ++opened;
                                          auto bus = std::make_unique<ScriptedBus>();
                                          bus->trees[10] = leave_tree(0, 0);
                                          bus->trees[20] = leave_tree(0, 0);
                                          return bus;
                                        });
  const auto windows = scanner->scan_meeting_windows();
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[0].window_title, "Zoom Workplace");  // 0x200
  EXPECT_EQ(windows[1].app_id, "org.mozilla.firefox");   // 0x300
  EXPECT_EQ(windows[2].window_title, "Zoom Meeting");    // 0x500
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(processes->reads, 1);

  display->list_failure = "no window manager";
  EXPECT_TRUE(scanner->scan_meeting_windows().empty());
}

}  // namespace
}  // namespace velmor::detect
