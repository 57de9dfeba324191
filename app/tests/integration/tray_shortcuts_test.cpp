// The program as assembled on the test display: its tray, its global
// shortcuts, its launch-at-login entry, and the main window that a close
// hides and the tray brings back; and the program itself started without a
// platform to reach.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/actions/menu_actions.hpp"
#include "app/application.hpp"
#include "app/context/app_context.hpp"
#include "app/context/window_icon.hpp"
#include "app/health.hpp"
#include "app/recovery/window_events.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "assembled_program.hpp"
#include "framework/event_loop.hpp"
#include "framework/plugins/tray.hpp"
#include "integration/running_program.hpp"
#include "page_driver.hpp"
#include "support/eventually.hpp"
#include "test_server.hpp"
#include "unit/test_support.hpp"
#include "util/log.hpp"

// Xlib last: its macros would hide names of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace velmor::app {
namespace {

using namespace std::chrono_literals;
using framework::Json;
using velmor::testing::invoke_from_page;
using velmor::testing::wait_for_page;

constexpr auto kWait = std::chrono::seconds(20);

// Types on the test display through its own connection, and may hold a key
// of its own.
class Keyboard {
 public:
  Keyboard() : display_(XOpenDisplay(nullptr)) {}
  ~Keyboard() { XCloseDisplay(display_); }
  void control_alt(KeySym key) {
    const ::KeyCode codes[] = {XKeysymToKeycode(display_, XK_Control_L),
                               XKeysymToKeycode(display_, XK_Alt_L),
                               XKeysymToKeycode(display_, key)};
    for (auto c : codes) XTestFakeKeyEvent(display_, c, True, 0);
    for (int i = 2; i >= 0; --i) XTestFakeKeyEvent(display_, codes[i], False, 0);
    XFlush(display_);
  }
  void hold_control_alt(KeySym key) {
    XGrabKey(display_, XKeysymToKeycode(display_, key), ControlMask | Mod1Mask,
             DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

class TrayAndShortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = velmor::testing::integration_skip_reason()) GTEST_SKIP() << *why;
    program_.prepare();
  }

  framework::App start() { return program_.start(); }
  size_t new_note_requests() { return program_.new_note_requests(); }

  testing::AssembledProgram program_;
};

// Everything a program running under `home` logged.
std::string logged(const std::filesystem::path& home) {
  std::string all;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator(home / "state" / "Velmor" / "logs", ec)) {
    std::ifstream in(entry.path());
    all.append(std::istreambuf_iterator<char>(in), {});
  }
  return all;
}

// What a user meets on a first start without a platform to reach: the
// shortcut's page cannot open, and the log says so.
TEST(FirstStart, TakeNotesWithoutAPlatformLeavesALogLine) {
  if (auto why = velmor::testing::integration_skip_reason()) GTEST_SKIP() << *why;
  app::testing::TempDir home;
  velmor::testing::HeldPort refusing(/*listening=*/false);  // the platform is not there
  ASSERT_TRUE(refusing.ok());
  testing::RunningProgram program(
      home.path(), {"VELMOR_URL=https://127.0.0.1:" + std::to_string(refusing.port()) + "/"});
  // The shortcuts are registered before detection starts.
  ASSERT_TRUE(audio::testing::eventually(
      [&] { return logged(home.path()).find("detect thread started") != std::string::npos; },
      std::chrono::seconds(40)));
  Keyboard keyboard;
  keyboard.control_alt(XK_n);
  EXPECT_TRUE(audio::testing::eventually(
      [&] {
        const std::string log = logged(home.path());
        return log.find("the page could not be loaded") != std::string::npos &&
               log.find("host=\"127.0.0.1\"") != std::string::npos;
      },
      kWait))
      << logged(home.path());
  EXPECT_TRUE(program.running());
}

TEST_F(TrayAndShortcuts, ControlAltNStartsANoteOnce) {
  framework::App app = start();
  auto main = app.handle().window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(wait_for_page(*main, "https://app.velmor.localhost/desktop/welcome/", kWait));
  ASSERT_TRUE(app.handle().plugin<framework::TrayPlugin>()->tray_by_id("velmor"));

  Keyboard keyboard;
  keyboard.control_alt(XK_n);
  const std::string note = "https://app.velmor.localhost/notes/new?share=private#velmor-record";
  ASSERT_TRUE(wait_for_page(*main, note, kWait));
  framework::run_until([] { return false; }, 500ms);
  EXPECT_EQ(new_note_requests(), 1u);
  // Nothing records, so Control+Alt+M does nothing.
  keyboard.control_alt(XK_m);
  framework::run_until([] { return false; }, 300ms);
  EXPECT_EQ(main->url(), note);
  app.handle().clean_up_before_exit();
}

TEST_F(TrayAndShortcuts, AShortcutHeldElsewhereIsWarnedOnceAndTheOtherWorks) {
  Keyboard other;
  other.hold_control_alt(XK_n);
  log::Capture logs;
  framework::App app = start();
  size_t warnings = 0;
  for (const auto& e : logs.events())
    warnings += e.message == "could not register a global shortcut";
  EXPECT_EQ(warnings, 1u);
  auto warned = logs.find("could not register a global shortcut");
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->target, "velmor_desktop::system");
  EXPECT_EQ(warned->field("error"), "the shortcut is already taken by another program");

  // Control+Alt+M reaches the program: during a recording it asks the page
  // to toggle the microphone.
  auto seen = std::make_shared<std::vector<std::string>>();
  app.handle().listen("velmor://action", [seen](const Json& payload) {
    seen->push_back(payload["action"].get<std::string>());
  });
  *app.handle().state<AppState>().recording.lock() =
      std::make_unique<audio_plugin::ActiveRecording>("Test Mic", audio_plugin::RecordingStart{});
  Keyboard keyboard;
  keyboard.control_alt(XK_m);
  EXPECT_TRUE(framework::run_until([&] { return !seen->empty(); }, 5s));
  EXPECT_THAT(*seen, ::testing::ElementsAre("mute_toggle"));
  *app.handle().state<AppState>().recording.lock() = nullptr;
  app.handle().clean_up_before_exit();
}

TEST_F(TrayAndShortcuts, ClosingTheMainWindowHidesItAndTheTrayBringsItBack) {
  framework::App app = start();
  auto main = app.handle().window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(framework::run_until([&] { return main->is_visible(); }, kWait));
  main->close();
  ASSERT_TRUE(framework::run_until([&] { return !main->is_visible(); }, kWait));
  EXPECT_TRUE(main->exists());
  EXPECT_FALSE(app.handle().requested_exit());
  on_tray_menu_event(app.handle(), "open");
  EXPECT_TRUE(framework::run_until([&] { return main->is_visible(); }, kWait));
  app.handle().clean_up_before_exit();
}

TEST_F(TrayAndShortcuts, LaunchAtLoginIsTheAutostartEntry) {
  framework::App app = start();
  auto main = app.handle().window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(wait_for_page(*main, "https://app.velmor.localhost/desktop/welcome/", kWait));
  const auto entry = program_.home() / "config" / "autostart" / "app.velmor.desktop";
  auto on =
      invoke_from_page(*main, "desktop_settings_set", {{"key", "autostart"}, {"value", true}});
  ASSERT_TRUE(on.ok()) << on.error().text;
  EXPECT_EQ((*on)["ok"], nullptr) << on->dump();
  EXPECT_TRUE(std::filesystem::exists(entry));
  auto status = invoke_from_page(*main, "onboarding_status");
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)["ok"]["autostart"], true) << status->dump();
  ASSERT_TRUE(
      invoke_from_page(*main, "onboarding_set", {{"key", "autostart"}, {"on", false}}).ok());
  EXPECT_FALSE(std::filesystem::exists(entry));
  app.handle().clean_up_before_exit();
}

TEST_F(TrayAndShortcuts, AFocusedPlatformPageAnswersTheHealthPing) {
  framework::App app = start();
  auto main = app.handle().window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(wait_for_page(*main, "https://app.velmor.localhost/desktop/welcome/", kWait));
  // The window's own focus on the launch screen began a quiet time; this
  // ping comes as if 20 s had passed.
  Health& health = app.handle().state<Health>();
  *health.last_ping_at.lock() = std::nullopt;
  const uint64_t id = health.last_ping_id.load() + 1;
  framework::WindowEvent focused(framework::WindowEventKind::Focused);
  focused.focused = true;
  on_window_event(app.handle(), *main, focused);
  ASSERT_EQ(health.last_ping_id.load(), id);
  EXPECT_TRUE(framework::run_until([&] { return health.answered_id.load() == id; }, kWait));
  // The page answered, so nothing sends it back to the launch screen.
  framework::run_until([] { return false; }, 3500ms);
  EXPECT_EQ(main->url(), "https://app.velmor.localhost/desktop/welcome/?next=/");
  app.handle().clean_up_before_exit();
}

}  // namespace
}  // namespace velmor::app
