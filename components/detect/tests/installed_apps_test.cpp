#include "detect/installed_apps.hpp"
#include "detect/meeting_apps.hpp"
#include "detect/mic_detector.hpp"
#include "printers.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "util/testing/temp_dir.hpp"

namespace velmor::detect {
namespace {

namespace fs = std::filesystem;

class ListedEntries final : public InstalledAppSource {
 public:
  explicit ListedEntries(std::vector<InstalledAppEntry> entries) : entries_(std::move(entries)) {}
  std::vector<InstalledAppEntry> entries() override { return entries_; }

 private:
  std::vector<InstalledAppEntry> entries_;
};

TEST(InstalledApps, OneEntryPerNameSortedByteByByte) {
  ListedEntries source({
      {"notes", "  Notes App  ", false},  // the user's: trimmed, and it wins
      {"zoom", "Zoom", false},
      {"hidden", "Hidden Tool", true},  // a system component
      {"blank", " \t ", false},         // no name left
      {"nameless", std::nullopt, false},
      {"", "No Program", false},              // starts nothing the scan could see
      {"notes-machine", "NOTES APP", false},  // the machine's, same name but for case
      {"adobe", "adobe", false},
      {"eclair",
       "\xC3\x89"
       "clair",
       false},
      {"eclair2",
       "\xC3\xA9"
       "CLAIR",
       false},  // equal after full lower-casing
  });
  EXPECT_EQ(list_installed_apps(source), (std::vector<InstalledApp>{
                                             {"notes", "Notes App"},
                                             {"zoom", "Zoom"},
                                             {"adobe", "adobe"},
                                             {"eclair",
                                              "\xC3\x89"
                                              "clair"},
                                         }));
}

// A folder tree of desktop entries, removed afterwards.
class DesktopEntryTree : public ::testing::Test {
 protected:
  void write(const std::string& relative, const std::string& text) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  std::vector<InstalledApp> list(std::map<std::string, std::string, std::less<>> env) {
    auto lookup = [env](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    return list_installed_apps(*desktop_entry_source(lookup, (root_ / "home").string()));
  }
  static std::string entry(const std::string& body) {
    return "[Desktop Entry]\nType=Application\n" + body;
  }

  test_support::TempDir dir_;
  const fs::path& root_ = dir_.path();
};

TEST_F(DesktopEntryTree, UserFolderBeforeTheMachinesAndEachIdOnce) {
  write("user/applications/notes.desktop",
        entry("Name=Notes App\nName[de]=Notizen\nTryExec=/usr/bin/Notes-App\nExec=launcher %U\n"));
  write("user/applications/secret.desktop", entry("Name=Secret\nExec=secret\nHidden=true\n"));
  write("user/applications/kde/tool.desktop", entry("Name=Tool\nExec=tool --new-window %F\n"));
  // The machine's entries of the same desktop-file ids are replaced by the
  // user's, even a hidden one.
  write("m1/applications/secret.desktop", entry("Name=Secret Tool\nExec=secret\n"));
  write("m1/applications/kde-tool.desktop", entry("Name=Other Tool\nExec=othertool\n"));
  write("m1/applications/notes2.desktop", entry("Name=NOTES APP\nExec=notes2\n"));
  write("m1/applications/settings.desktop",
        entry("Name=Settings Daemon\nExec=sd\nNoDisplay=true\n"));
  write("m1/applications/site.desktop",
        "[Desktop Entry]\nType=Link\nName=Website\nURL=https://example.com/\n");
  write("m1/applications/readme.txt", "[Desktop Entry]\nType=Application\nName=Readme\nExec=r\n");
  write("m2/applications/broken.desktop", "this is not a key file\n");
  write("m2/applications/quoted.desktop",
        entry("Name=  My App  \nExec=\"/opt/My App/bin/my-app\" --flag %F\n"));
  write("m2/applications/zed.desktop", entry("Name=Zed\nExec=%u zed\n"));
  write("m2/applications/alpha.desktop", entry("Name=alpha\nExec=ALPHA.exe\n"));
  write("m2/applications/dbus.desktop", entry("Name=No Program\nDBusActivatable=true\n"));

  const auto apps = list({
      {"XDG_DATA_HOME", (root_ / "user").string()},
      {"XDG_DATA_DIRS", (root_ / "m1").string() + ":relative:" + (root_ / "m2").string() + "/"},
  });
  EXPECT_EQ(apps, (std::vector<InstalledApp>{
                      {"my-app", "My App"},
                      {"notes-app", "Notes App"},
                      {"tool", "Tool"},
                      {"zed", "Zed"},
                      {"alpha", "alpha"},
                  }));
}

TEST_F(DesktopEntryTree, DefaultFoldersFollowTheBaseDirectoryRules) {
  // Without XDG_DATA_HOME the user's folder is ~/.local/share; an empty
  // XDG_DATA_DIRS means the standard machine folders, which a test cannot
  // fill, so only the user's entry is known to be there.
  write("home/.local/share/applications/mine.desktop",
        entry("Name=Velmor Test Only Entry\nExec=velmor-test-only\n"));
  const auto apps = list({{"HOME", (root_ / "home").string()}, {"XDG_DATA_DIRS", ""}});
  EXPECT_NE(std::find(apps.begin(), apps.end(),
                      InstalledApp{"velmor-test-only", "Velmor Test Only Entry"}),
            apps.end());
}

TEST_F(DesktopEntryTree, LaunchersGiveThemTheIdOfTheProgramTheyStart) {
  write("user/applications/flatpak.desktop",
        entry("Name=Sandboxed\nExec=/usr/bin/flatpak run --branch=stable --command=tool "
              "org.example.Tool @@u %U @@\n"));
  write("user/applications/keyed.desktop",
        entry("Name=Keyed\nX-Flatpak=org.example.Keyed\nExec=flatpak run org.example.Other\n"));
  write("user/applications/env.desktop", entry("Name=With Env\nExec=env GDK_BACKEND=x11 -u "
                                               "LANG /opt/tool/bin/envtool --x %F\n"));
  write("user/applications/snap.desktop",
        entry("Name=Snapped\nExec=env BAMF_DESKTOP_FILE_HINT=/x.desktop /snap/bin/snapped.app\n"));
  write("user/applications/instance.desktop",
        entry("Name=Instance\nX-SnapInstanceName=other_beta\nExec=/snap/bin/other_beta\n"));
  write("user/applications/shell.desktop",
        entry("Name=Shell\nExec=sh -c \"exec /opt/wrapped/bin/wrapped --flag\"\n"));
  write("user/applications/script.desktop", entry("Name=Script\nExec=python3 -u /usr/bin/pyapp\n"));
  // A launcher's TryExec says nothing of the program it starts.
  write("user/applications/tryexec.desktop",
        entry("Name=Try\nTryExec=/usr/bin/flatpak\nExec=flatpak run org.example.Try\n"));
  const auto apps = list(
      {{"XDG_DATA_HOME", (root_ / "user").string()}, {"XDG_DATA_DIRS", (root_ / "none").string()}});
  EXPECT_EQ(apps, (std::vector<InstalledApp>{
                      {"other", "Instance"},
                      {"org.example.keyed", "Keyed"},
                      {"org.example.tool", "Sandboxed"},
                      {"pyapp", "Script"},
                      {"wrapped", "Shell"},
                      {"snapped", "Snapped"},
                      {"org.example.try", "Try"},
                      {"envtool", "With Env"},
                  }));
}

// Desktop entries as the packages install them. Each entry gets the id the
// microphone scan gives the program it starts when that program records
// (the same id, or one of the same application), and the meeting-app
// tables name it.
TEST(DesktopEntriesAsShipped, NameTheProgramTheDetectorSees) {
  using Process = ProcessTable::Process;
  struct Case {
    std::string_view packaging;  // a folder of fixtures/desktop-entries
    std::string_view name;       // the entry's Name
    std::string_view id;         // the installed application's id
    Process running;             // the program it starts, as /proc shows it
    std::optional<std::string> meeting_name;
  } cases[] = {
      {"debian", "Firefox ESR", "firefox-esr", {"firefox-esr"}, "Firefox ESR"},
      {"debian", "Telegram Desktop", "telegram-desktop", {"telegram-desktop"}, "Telegram"},
      {"debian", "Chromium Web Browser", "chromium", {"chromium"}, std::nullopt},
      {"vendor", "Zoom Workplace", "zoom", {"zoom"}, "Zoom"},
      {"vendor", "teams-for-linux", "teams-for-linux", {"teams-for-linux"}, "Microsoft Teams"},
      {"vendor", "Slack", "slack", {"slack"}, "Slack"},
      // The launchers in /usr/bin are scripts that start chrome and msedge.
      {"vendor", "Google Chrome", "google-chrome-stable", {"chrome"}, "Google Chrome"},
      {"vendor", "Microsoft Edge", "microsoft-edge-stable", {"msedge"}, "Microsoft Edge"},
      {"flatpak", "Zoom Workplace", "us.zoom.zoom", {"zoom", "us.zoom.Zoom"}, "Zoom"},
      {"flatpak", "Slack", "com.slack.slack", {"slack", "com.slack.Slack"}, "Slack"},
      {"flatpak", "Firefox", "org.mozilla.firefox", {"firefox", "org.mozilla.firefox"}, "Firefox"},
      {"snap", "Firefox Web Browser", "firefox", {"firefox", {}, "firefox"}, "Firefox Web Browser"},
      {"snap", "Zoom", "zoom-client", {"zoom", {}, "zoom-client"}, "Zoom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.packaging) + ": " + std::string(c.name));
    const fs::path folder = fs::path(VELMOR_DETECT_FIXTURES) / "desktop-entries" / c.packaging;
    const auto env = [&](std::string_view var) -> std::optional<std::string> {
      if (var == "XDG_DATA_HOME") return folder.string();
      if (var == "XDG_DATA_DIRS") return (folder / "none").string();
      return std::nullopt;
    };
    const auto apps = list_installed_apps(*desktop_entry_source(env, "/nonexistent"));
    const auto app = std::find_if(apps.begin(), apps.end(),
                                  [&](const InstalledApp& a) { return a.name == c.name; });
    ASSERT_NE(app, apps.end());
    EXPECT_EQ(app->id, c.id);

    CaptureSession stream{1234, c.running.executable, std::nullopt};
    const auto detected = app_from_executable(application_name(stream, c.running).value_or(""));
    ASSERT_TRUE(detected);
    EXPECT_TRUE(same_app_id(app->id, detected->id)) << app->id << " / " << detected->id;
    EXPECT_EQ(meeting_app_name(*app, {}), c.meeting_name);
    EXPECT_EQ(meeting_app_name(*detected, {}).has_value(), c.meeting_name.has_value());
  }
}

}  // namespace
}  // namespace velmor::detect
