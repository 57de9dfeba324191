#include "detect/program_names.hpp"

#include <gtest/gtest.h>

namespace velmor::detect {
namespace {

TEST(LaunchedProgram, SeenThroughLaunchersAndInterpreters) {
  struct Case {
    std::string_view command;
    std::optional<std::string> program;
  } cases[] = {
      {"/usr/lib/firefox-esr/firefox-esr %u", "firefox-esr"},
      {"\"/opt/teams-for-linux/teams-for-linux\" %U", "teams-for-linux"},
      {"%U", std::nullopt},
      {"", std::nullopt},
      // Flatpak's exported entries.
      {"/usr/bin/flatpak run --branch=stable --arch=x86_64 --command=zoom --file-forwarding "
       "us.zoom.Zoom @@u %U @@",
       "us.zoom.Zoom"},
      {"flatpak run org.mozilla.firefox --new-window", "org.mozilla.firefox"},
      {"flatpak list", "flatpak"},  // no application: the launcher's own name
      // Snap's entries and commands.
      {"env BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/applications/firefox_firefox.desktop "
       "/snap/bin/firefox %u",
       "firefox"},
      {"/snap/bin/zoom-client.zoom", "zoom-client"},
      {"snap run --experimental-gdb slack.slack %U", "slack"},
      {"snap run firefox_esr", "firefox"},
      // env: assignments, options and their values come before the program.
      {"env -i -u LANG -C /tmp A=1 B= /usr/bin/obs --startreplaybuffer", "obs"},
      {"env -S \"FOO=1 /opt/app/run\" --flag", "run"},
      {"env A=1", "env"},
      // Shells: a command given as text, or a script.
      {"sh -c \"exec /opt/Webex/bin/CiscoCollabHost --x\"", "CiscoCollabHost"},
      {"bash -lc '/opt/x/run --y'", "run"},
      {"/bin/bash -c 'env QT_SCALE_FACTOR=1 /opt/tool/tool'", "tool"},
      {"sh /opt/app/launch.sh", "launch.sh"},
      // Interpreters run the program named after their options.
      {"/usr/bin/python3.11 -u /usr/bin/meld", "meld"},
      {"python3 -m gajim", "gajim"},
      {"python3 -c 'import x'", "python3"},
      {"java -Xmx1g -cp /opt/x.jar org.example.Main", "org.example.Main"},
      {"java -jar /opt/jitsi/jitsi.jar", "jitsi.jar"},
      {"/usr/lib/electron32/electron /usr/lib/teams-for-linux/resources/app.asar",
       "teams-for-linux"},
      {"node /usr/lib/node_modules/tool/cli.js", "cli.js"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launched_program(command_words(std::string(c.command))), c.program) << c.command;
  }
  // A process's own words come as they are, not through the shell.
  EXPECT_EQ(launched_program({"/usr/bin/python3", "/usr/share/app/main.py"}), "main.py");
}

TEST(LaunchedProgram, LaunchersAndInterpretersNameNoApplication) {
  for (std::string_view name : {"env", "sh", "bash", "dash", "flatpak", "snap", "bwrap", "python3",
                                "python3.11", "java", "node", "electron", "electron32"}) {
    EXPECT_TRUE(is_launcher_program(name)) << name;
  }
  for (std::string_view name : {"zoom", "teams-for-linux", "firefox-esr", "pythonista", "shotwell",
                                "envoy", "obs64", "javascript-app"}) {
    EXPECT_FALSE(is_launcher_program(name)) << name;
  }
}

}  // namespace
}  // namespace velmor::detect
