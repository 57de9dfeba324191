#include "detect/installed_apps.hpp"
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

}  // namespace
}  // namespace velmor::detect
