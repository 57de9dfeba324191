#include "app/os.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "eventually.hpp"
#include "test_support.hpp"
#include "util/log.hpp"
#include "util/testing/process_threads.hpp"

namespace velmor::app {
namespace {

namespace fs = std::filesystem;
using audio_plugin::testing::eventually;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// A stand-in "xdg-open" first on PATH: it waits for a go-ahead file, records
// its arguments and exits with the status the test asks for.
class FakeOpener {
 public:
  FakeOpener()
      : path_("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin"),
        go_("VELMOR_TEST_GO", (dir_ / "go").string()),
        out_("VELMOR_TEST_OUT", (dir_ / "out").string()) {
    fs::create_directory(dir_ / "bin");
    write_file(dir_ / "bin" / "xdg-open",
               "#!/bin/sh\n"
               "while [ ! -e \"$VELMOR_TEST_GO\" ]; do sleep 0.01; done\n"
               "printf '%s\\n' \"$#\" \"$1\" > \"$VELMOR_TEST_OUT.tmp\"\n"
               "mv \"$VELMOR_TEST_OUT.tmp\" \"$VELMOR_TEST_OUT\"\n"
               "exit \"${VELMOR_TEST_EXIT:-0}\"\n");
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
  }
  void go() { write_file(dir_ / "go", ""); }
  void reset() {
    fs::remove(dir_ / "go");
    fs::remove(dir_ / "out");
  }
  // The argument count and the first argument, once the opener has run.
  std::optional<std::string> received() {
    if (!eventually([&] { return fs::exists(dir_ / "out"); })) return std::nullopt;
    return read_file(dir_ / "out");
  }

 private:
  TempDir dir_;
  ScopedEnv path_, go_, out_;
};

// Whether `text` is logged `times` while the event loop turns: the loop's
// child watch reaps the opener and logs a failed opening.
bool logged_while_turning(const log::Capture& logs, const std::string& text, size_t times = 1) {
  return eventually([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return logs.count(text) == times;
  });
}

TEST(OpenWithShell, TargetReachesTheOpenerWholeAndTheCallDoesNotWait) {
  FakeOpener opener;
  const std::vector<std::string> targets = {
      "https://app.velmor.example/desktop/login/start/?via=%2Fa&next=%2F&app=velmor",
      "/tmp/a folder with spaces/and 'quotes'",
      "$(touch /tmp/velmor-should-not-exist); echo `id` | cat",
      "-not-an-option",
  };
  log::Capture logs;
  for (const auto& target : targets) {
    opener.reset();
    // The opener blocks until go(): returning here shows the call did not wait.
    open_with_shell(target);
    opener.go();
    EXPECT_EQ(opener.received(), "1\n" + target + "\n");
  }
  EXPECT_FALSE(fs::exists("/tmp/velmor-should-not-exist"));
  EXPECT_EQ(logs.count("could not open " + targets[0]), 0u);
}

TEST(OpenWithShell, NoHandlerIsLoggedAndTheCallerIsNotTold) {
  FakeOpener opener;
  ScopedEnv exit_status("VELMOR_TEST_EXIT", "3");
  log::Capture logs;
  opener.go();
  open_with_shell("nosuchscheme:thing");
  ASSERT_TRUE(logged_while_turning(logs, "could not open nosuchscheme:"));
  auto warning = logs.find("could not open nosuchscheme:");
  EXPECT_EQ(warning->level, log::Level::Warn);
  EXPECT_EQ(warning->target, "velmor_desktop::os");
  EXPECT_EQ(warning->field("error"), "xdg-open exited with status 3");

  // The event loop reaps the opener: no thread waits for one still running.
  // (The first watch above may have started GLib's own helper thread.)
  opener.reset();
  const size_t before = test_support::process_threads();
  open_with_shell("nosuchscheme:second");  // the opener blocks until go()
  EXPECT_EQ(test_support::process_threads(), before) << "a thread waits for the opener";
  opener.go();
  EXPECT_TRUE(logged_while_turning(logs, "could not open nosuchscheme:", 2));
}

TEST(OpenWithShell, MissingOpenerIsLogged) {
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  log::Capture logs;
  // A link is logged by its scheme and host only; a file by its path.
  open_with_shell("https://example.test/desktop/login/start/?via=%2Fsecret");
  open_with_shell("/tmp/report.pdf");
  auto warning = logs.find("could not open https://example.test");
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->field("error"), "No such file or directory (os error 2)");
  EXPECT_TRUE(logs.find("could not open /tmp/report.pdf"));
  for (const auto& event : logs.events()) {
    EXPECT_EQ(event.message.find("secret"), std::string::npos) << event.message;
  }
}

// A meeting link carries its passcode; the log keeps to scheme and host.
TEST(OpenLinkWithShell, TheLogNamesOnlySchemeAndHost) {
  const std::string link = "https://zoom.us/j/1234567890?pwd=s3cr3t";
  {
    FakeOpener opener;
    ScopedEnv exit_status("VELMOR_TEST_EXIT", "3");
    log::Capture logs;
    opener.go();
    open_link_with_shell(*system::Url::parse(link));
    EXPECT_EQ(opener.received(), "1\n" + link + "\n");
    ASSERT_TRUE(logged_while_turning(logs, "could not open https://zoom.us"));
    auto opened = logs.find("open_link");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->field("scheme"), "https");
    EXPECT_EQ(opened->field("host"), "zoom.us");
    for (const auto& e : logs.events()) {
      EXPECT_EQ(e.message.find("s3cr3t"), std::string::npos) << e.message;
      for (const auto& field : e.fields) EXPECT_EQ(field.value.find("s3cr3t"), std::string::npos);
    }
  }
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  log::Capture logs;
  open_link_with_shell(*system::Url::parse("msteams:/l/meetup-join/19%3ameeting?ctx=secret"));
  EXPECT_TRUE(logs.find("could not open msteams:"));
}

// The sound settings start from their desktop entries: the first that is
// installed for this desktop, never another desktop's panel. (GIO reads the
// data folders once per process; each test runs in a process of its own.)
TEST(OpenSoundSettings, TheFirstApplicationInstalledForThisDesktopStarts) {
  TempDir data;
  TempDir empty;
  ScopedEnv home_data("XDG_DATA_HOME", data.path().string());
  ScopedEnv system_data("XDG_DATA_DIRS", empty.path().string());
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", "XFCE");
  fs::create_directories(data / "applications");
  auto entry = [&](const std::string& id, const std::string& extra) {
    const auto program = data / (id + ".sh");
    write_file(program, "#!/bin/sh\necho \"$0\" > \"" + (data / "started").string() + "\"\n");
    fs::permissions(program, fs::perms::owner_all);
    write_file(data / "applications" / id, "[Desktop Entry]\nType=Application\nName=" + id +
                                               "\nExec=" + program.string() + "\n" + extra);
  };
  const auto& known = sound_settings_applications();
  // Another desktop's panel, first in the list, and a mixer, last.
  entry(known.front(), "OnlyShowIn=GNOME;\n");
  entry(known.back(), "");
  log::Capture logs;
  open_sound_settings();
  // The shell makes the file before it writes the line: wait for the line.
  ASSERT_TRUE(eventually([&] {
    return fs::exists(data / "started") && read_file(data / "started").ends_with("\n");
  }));
  EXPECT_EQ(read_file(data / "started"), (data / (known.back() + ".sh")).string() + "\n");
  EXPECT_EQ(logs.count("could not open the sound settings"), 0u);
}

}  // namespace
}  // namespace velmor::app
