// The file-backed plug-ins: the autostart entry and the window-state file.
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <fstream>
#include <sstream>

#include "framework/plugins/autostart.hpp"
#include "framework/plugins/window_state.hpp"
#include "util/testing/temp_dir.hpp"

namespace velmor::framework {
namespace {

namespace fs = std::filesystem;

using test_support::TempDir;

// A file that cannot be opened reads as an empty text, so a comparison with the expected entry
// fails instead of throwing.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Autostart, TheEntryStartsThisProgramWithItsArgumentsQuoted) {
  EXPECT_EQ(autostart_desktop_entry("Velmor", "/opt/velmor/velmor", {}),
            "[Desktop Entry]\nType=Application\nName=Velmor\nExec=/opt/velmor/velmor\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  // Spaces, quotes, dollars and backslashes are quoted for the Exec key and
  // escaped again as a desktop-file string; percent signs are doubled.
  const std::string entry =
      autostart_desktop_entry("Vel\nmor", "/home/a b/velmor", {"--x=\"$HOME\"", "100%", "c:\\d"});
  // The line break in the name has become a blank; kept as it was, it would end the Name line and
  // leave "mor" as a line of its own.
  EXPECT_NE(entry.find("Name=Vel mor\n"), std::string::npos);
  // The argument --x="$HOME" is first quoted to "--x=\"\$HOME\"", then each backslash is doubled.
  // The single backslash in c:\d therefore ends up as four. 100% needs no quotes, only the second
  // percent sign.
  EXPECT_NE(entry.find(R"(Exec="/home/a b/velmor" "--x=\\"\\$HOME\\"" 100%% "c:\\\\d")"
                       "\n"),
            std::string::npos)
      << entry;
}

TEST(Autostart, SwitchingWritesAndRemovesTheEntryInTheAutostartFolder) {
  TempDir config;
  auto plugin = make_xdg_autostart({"app.velmor.desktop",
                                    "Velmor",
                                    "/opt/velmor/velmor",
                                    {},
                                    [&](std::string_view name) -> std::optional<std::string> {
                                      // The plugin asks this function for the variable, so the
                                      // test works in its own folder without touching the
                                      // environment. It refers to config, which has to outlive the
                                      // plugin.
                                      if (name == "XDG_CONFIG_HOME") return config.path().string();
                                      return std::nullopt;
                                    }});
  const fs::path entry = config.path() / "autostart" / "app.velmor.desktop";
  // The star takes the answer out of the result; without it the line would test whether asking
  // succeeded.
  EXPECT_FALSE(*plugin->is_enabled());
  ASSERT_TRUE(plugin->enable());
  EXPECT_TRUE(*plugin->is_enabled());
  EXPECT_EQ(read(entry), autostart_desktop_entry("Velmor", "/opt/velmor/velmor", {}));
  ASSERT_TRUE(plugin->enable());  // again: replaced whole, nothing left beside it
  // Counts what lies in the folder: a temporary file left over from either write would make it
  // two.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()),
            1);
  ASSERT_TRUE(plugin->disable());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(plugin->disable());  // already off

  // A folder that cannot be made: the failure names the path.
  std::ofstream(config.path() / "file") << "x";
  auto blocked = make_xdg_autostart({"app.velmor",
                                     "Velmor",
                                     "/opt/velmor/velmor",
                                     {},
                                     [&](std::string_view name) -> std::optional<std::string> {
                                       if (name == "XDG_CONFIG_HOME") {
                                         // A regular file stands where the configuration folder
                                         // should be, so no autostart folder can be made below it,
                                         // whatever rights the user has.
                                         return (config.path() / "file").string();
                                       }
                                       return std::nullopt;
                                     }});
  auto failed = blocked->enable();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text.find((config.path() / "file" / "autostart").string()),
            std::string::npos)
      << failed.error().text;
}

TEST(WindowState, TheFileKeepsWholeEntriesOnly) {
  // The numbers are x, y, width and height. A negative position such as -20 has to survive the
  // round trip.
  WindowStates states{{"main", {10, -20, 1280, 840, false}}, {"recorder", {5, 6, 300, 90, true}}};
  EXPECT_EQ(parse_window_states(serialize_window_states(states)), states);
  // Only "main" is whole: "recorder" has no width to show, "stage-1" lacks its height and "other"
  // gives x as text. A bad entry costs only itself, not its neighbours.
  const WindowStates read = parse_window_states(R"({
    "main": {"x": 1, "y": 2, "width": 3, "height": 4, "maximized": false},
    "recorder": {"x": 1, "y": 2, "width": 0, "height": 4, "maximized": false},
    "stage-1": {"x": 1, "y": 2, "width": 3, "maximized": false},
    "other": {"x": "1", "y": 2, "width": 3, "height": 4, "maximized": false}
  })");
  EXPECT_EQ(read, (WindowStates{{"main", {1, 2, 3, 4, false}}}));
  // Text that is no JSON, and JSON that is no object, both give no states instead of a failure.
  EXPECT_TRUE(parse_window_states("not json").empty());
  EXPECT_TRUE(parse_window_states("[]").empty());
}

}  // namespace
}  // namespace velmor::framework
