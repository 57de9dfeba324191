// The platform plug-ins on the test display: the StatusNotifier tray, key
// grabs driven by XTest, the clipboard and the window-state file.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <fstream>

#include <gtest/gtest.h>

#include "framework/event_loop.hpp"
#include "framework/plugins/clipboard.hpp"
#include "framework/plugins/global_shortcut.hpp"
#include "framework/plugins/tray.hpp"
#include "framework/plugins/window_state.hpp"
#include "page_driver.hpp"
#include "tray_host.hpp"
#include "util/log.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace velmor::framework {
namespace {

using namespace std::chrono_literals;

// Turns a failed build into an exception, which ends the test with the error's text. The
// identifier also names the data folder the window-state test reads from.
App build(Builder builder, std::string identifier = "app.velmor.test") {
  Context context;
  context.identifier = std::move(identifier);
  context.ephemeral_web_data = true;
  auto app = std::move(builder).build(std::move(context));
  if (!app) throw std::runtime_error(app.error().text);
  return std::move(*app);
}

// A second X client: types with XTest and holds grabs of its own.
class OtherClient {
 public:
  OtherClient() : display_(XOpenDisplay(nullptr)) {}
  ~OtherClient() {
    // Closing the connection makes the server drop the grabs this client holds, so a grab lasts as
    // long as its OtherClient.
    if (display_) XCloseDisplay(display_);
  }
  // Presses the keys in the order given and releases them in reverse, so the modifiers are down
  // for the whole stroke of the last key: Control, Alt, n go down, then n, Alt, Control come up.
  void type(std::initializer_list<KeySym> chord) {
    std::vector<::KeyCode> codes;
    for (KeySym s : chord) codes.push_back(XKeysymToKeycode(display_, s));
    for (auto c : codes) XTestFakeKeyEvent(display_, c, True, 0);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
      XTestFakeKeyEvent(display_, *it, False, 0);
    }
    // Nothing here waits for a reply, so without the flush the events could stay in Xlib's buffer
    // and never reach the server.
    XFlush(display_);
  }
  // Answers whether the grab was had.
  bool grab_control_alt(KeySym key) {
    // The handler must be a plain function pointer, so its lambda cannot capture and reports
    // through a static. It is cleared first because an earlier refusal would otherwise stick.
    g_failed = false;
    auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
      if (e->error_code == BadAccess) g_failed = true;
      return 0;
    });
    XGrabKey(display_, XKeysymToKeycode(display_, key), ControlMask | Mod1Mask,
             DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
    // XGrabKey returns before the server has judged it. The sync brings a BadAccess in while this
    // handler is still installed; later it would go to the previous one.
    XSync(display_, False);
    XSetErrorHandler(previous);
    return !g_failed;
  }
  static inline bool g_failed = false;

 private:
  Display* display_;
};

constexpr Shortcut kN{kModControl | kModAlt, KeyCode::KeyN};
constexpr Shortcut kM{kModControl | kModAlt, KeyCode::KeyM};

class PlatformPlugins : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so a machine without the needed display
  // reports a skip and not a failure.
  void SetUp() override {
    if (auto why = velmor::testing::integration_skip_reason()) GTEST_SKIP() << *why;
  }
};

// Shared between test and handler through a shared_ptr, so it stays valid for as long as the
// plug-in keeps the handler.
struct Presses {
  std::vector<std::pair<uint32_t, ShortcutState>> seen;
  size_t count(uint32_t id, ShortcutState state) const {
    size_t n = 0;
    for (const auto& [i, s] : seen) n += (i == id && s == state);
    return n;
  }
};

TEST_F(PlatformPlugins, AShortcutTypedOnceReachesTheHandlerOnce) {
  auto presses = std::make_shared<Presses>();
  Builder builder;
  auto shortcuts =
      make_x11_global_shortcuts([presses](AppHandle, const Shortcut& s, ShortcutState state) {
        presses->seen.emplace_back(s.id(), state);
      });
  builder.plugin(shortcuts);
  App app = build(std::move(builder));
  ASSERT_TRUE(shortcuts->register_shortcut(app.handle(), kN));
  ASSERT_TRUE(shortcuts->register_shortcut(app.handle(), kM));
  OtherClient keyboard;
  keyboard.type({XK_Control_L, XK_Alt_L, XK_n});
  // Waits for the release, the last event of the stroke, so the press must have been counted by
  // then.
  ASSERT_TRUE(run_until([&] { return presses->count(kN.id(), ShortcutState::Released) == 1; }, 5s));
  // The condition is never true, so the event loop runs for the full 300 ms and a repeated event
  // would show up in the counts below.
  run_until([] { return false; }, 300ms);  // nothing more arrives
  EXPECT_EQ(presses->count(kN.id(), ShortcutState::Pressed), 1u);
  EXPECT_EQ(presses->seen.size(), 2u);
  // N alone, or with Shift as well, is not the shortcut.
  keyboard.type({XK_n});
  keyboard.type({XK_Control_L, XK_Alt_L, XK_Shift_L, XK_n});
  // Serves as a fence: events arrive in the order typed, so once M is seen, a wrong report for
  // either N stroke before it would have been counted.
  keyboard.type({XK_Control_L, XK_Alt_L, XK_m});
  ASSERT_TRUE(run_until([&] { return presses->count(kM.id(), ShortcutState::Pressed) == 1; }, 5s));
  EXPECT_EQ(presses->count(kN.id(), ShortcutState::Pressed), 1u);
  // The program's end lets the keys go.
  app.handle().clean_up_before_exit();
  OtherClient other;
  // The app object is still alive here, so a grab that succeeds shows that the clean-up itself
  // released the key, not the destructor.
  EXPECT_TRUE(other.grab_control_alt(XK_n));
}

TEST_F(PlatformPlugins, AKeyHeldByAnotherProgramIsRefusedAndTheOtherStillWorks) {
  // Lives to the end of the test, so Control+Alt+N stays taken while the plug-in asks for it.
  OtherClient other;
  ASSERT_TRUE(other.grab_control_alt(XK_n));
  auto presses = std::make_shared<Presses>();
  Builder builder;
  auto shortcuts =
      make_x11_global_shortcuts([presses](AppHandle, const Shortcut& s, ShortcutState state) {
        presses->seen.emplace_back(s.id(), state);
      });
  builder.plugin(shortcuts);
  App app = build(std::move(builder));
  auto refused = shortcuts->register_shortcut(app.handle(), kN);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "the shortcut is already taken by another program");
  ASSERT_TRUE(shortcuts->register_shortcut(app.handle(), kM));
  OtherClient keyboard;
  keyboard.type({XK_Control_L, XK_Alt_L, XK_m});
  EXPECT_TRUE(run_until([&] { return presses->count(kM.id(), ShortcutState::Pressed) == 1; }, 5s));
  app.handle().clean_up_before_exit();
}

TEST_F(PlatformPlugins, TheTrayIconReachesTheStatusNotifierHost) {
  using velmor::testing::registered_status_notifier_items;
  // Without a watcher no icon can register, so the wait further down could only time out.
  if (!velmor::testing::status_notifier_watcher_on_bus())
    GTEST_SKIP() << "no StatusNotifier watcher on the session bus";
  velmor::testing::TempDir pictures;
  auto tray = make_appindicator_tray(pictures.path());
  Builder builder;
  builder.plugin(tray);
  App app = build(std::move(builder));
  // Other programs may have items on the bus already, so the test looks for growth and not for a
  // fixed number.
  const auto before = registered_status_notifier_items().size();
  TrayOptions options;
  options.id = "velmor-test";
  options.tooltip = "Velmor";
  // Four bytes for each of 44 by 44 pixels, 7744 in all, filled with one value. The later picture
  // uses 90 in place of 200, so the two differ.
  options.picture = {std::vector<uint8_t>(44 * 44 * 4, 200), 44, 44};
  options.menu = {{TrayMenuItem::Kind::Item, "record", "Take notes", true, "Ctrl+Alt+N"},
                  {TrayMenuItem::Kind::Item, "open", "Open Velmor", true, std::nullopt},
                  TrayMenuItem::separator(),
                  {TrayMenuItem::Kind::Item, "settings", "Settings…", true, "CmdOrCtrl+,"},
                  {TrayMenuItem::Kind::Item, "quit", "Quit Velmor", true, "CmdOrCtrl+Q"}};
  auto icon = tray->create(app.handle(), options);
  ASSERT_TRUE(icon) << icon.error().text;
  EXPECT_TRUE(tray->tray_by_id("velmor-test"));
  EXPECT_FALSE(tray->create(app.handle(), options));  // the id is taken
  ASSERT_TRUE(run_until([&] { return registered_status_notifier_items().size() > before; }, 10s));

  // The host reads the menu with its shortcut texts over the bus, also
  // after the menu is replaced.
  using Shortcut = std::vector<std::vector<std::string>>;
  struct Row {
    std::string type, label;
    bool enabled;
    Shortcut shortcut;
  };
  // A menu that cannot be read yet gives no rows, which matches neither expected list, so the
  // polling simply goes on.
  auto exported = [] {
    std::vector<Row> rows;
    if (auto menu = velmor::testing::exported_tray_menu("velmor-test")) {
      for (const auto& item : *menu)
        rows.push_back({item.type, item.label, item.enabled, item.shortcut});
    }
    return rows;
  };
  auto same = [](const std::vector<Row>& got, const std::vector<Row>& want) {
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i].type != want[i].type || got[i].label != want[i].label ||
          got[i].enabled != want[i].enabled || got[i].shortcut != want[i].shortcut)
        return false;
    }
    return true;
  };
  // Used for failure messages: one line per row, such as "standard 'Quit Velmor' [Control q ]".
  auto describe = [](const std::vector<Row>& rows) {
    std::string out;
    for (const auto& r : rows) {
      out += r.type + " '" + r.label + "'" + (r.enabled ? "" : " disabled");
      for (const auto& combo : r.shortcut) {
        out += " [";
        for (const auto& key : combo) out += key + " ";
        out += "]";
      }
      out += "\n";
    }
    return out;
  };
  // Items without a shortcut export an empty list, a separator has an empty label, and the comma
  // key appears by its name, not as a character.
  const std::vector<Row> idle = {{"standard", "Take notes", true, {{"Control", "Alt", "n"}}},
                                 {"standard", "Open Velmor", true, {}},
                                 {"separator", "", true, {}},
                                 {"standard", "Settings…", true, {{"Control", "comma"}}},
                                 {"standard", "Quit Velmor", true, {{"Control", "q"}}}};
  std::vector<Row> rows;
  // The condition stores each reading in rows, so a failure prints the last menu seen.
  EXPECT_TRUE(run_until([&] { return same(rows = exported(), idle); }, 10s)) << describe(rows);
  (*icon)->set_menu(
      {{TrayMenuItem::Kind::Item, "status", "● Taking notes · 0:01", false, std::nullopt},
       {TrayMenuItem::Kind::Item, "stop", "Stop taking notes", true, "Ctrl+Alt+N"},
       TrayMenuItem::separator(),
       {TrayMenuItem::Kind::Item, "quit", "Quit Velmor", true, "CmdOrCtrl+Q"}});
  const std::vector<Row> recording = {
      {"standard", "● Taking notes · 0:01", false, {}},
      {"standard", "Stop taking notes", true, {{"Control", "Alt", "n"}}},
      {"separator", "", true, {}},
      {"standard", "Quit Velmor", true, {{"Control", "q"}}}};
  EXPECT_TRUE(run_until([&] { return same(rows = exported(), recording); }, 10s)) << describe(rows);
  (*icon)->set_title("0:59");
  (*icon)->set_picture({std::vector<uint8_t>(44 * 44 * 4, 90), 44, 44});
  run_until([] { return false; }, 200ms);
  // One PNG file per distinct picture, private to the user.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(pictures.path())) {
    EXPECT_EQ(e.path().extension(), ".png");
    ++files;
  }
  // The first picture and its replacement make two; the new menu and title add none.
  EXPECT_EQ(files, 2u);
}

TEST_F(PlatformPlugins, TheClipboardHoldsTheCopiedText) {
  auto clipboard = make_gtk_clipboard();
  Builder builder;
  builder.plugin(clipboard);
  App app = build(std::move(builder));
  // The accented letter takes two bytes in UTF-8, so a wrong encoding or a length counted in
  // characters would show.
  ASSERT_TRUE(clipboard->write_text("note \u00e9"));
  // Runs the main loop until the text arrives and returns a copy that the caller frees.
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_TRUE(text);
  EXPECT_STREQ(text, "note \u00e9");
  g_free(text);
}

TEST_F(PlatformPlugins, KeptWindowsReopenWhereTheyWere) {
  velmor::testing::TempDir config;
  // Set before the first build, so that the application's data folder lies in the temporary folder
  // and not in the user's own.
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  auto keep = [](const std::string& label) { return label == "main"; };
  {
    Builder builder;
    builder.plugin(std::make_shared<WindowStatePlugin>(keep, ".window-state.json"));
    App app = build(std::move(builder));
    auto main = WindowBuilder("main", WebviewUrl::remote("about:blank"))
                    .inner_size(640, 480)
                    .build(app.handle());
    auto stage = WindowBuilder("stage-1", WebviewUrl::remote("about:blank"))
                     .inner_size(300, 200)
                     .build(app.handle());
    ASSERT_TRUE(main && stage);
    // Differs from the 640 by 480 the window is built with, so the second run can tell a restored
    // size from the default.
    main->set_size({700, 500});
    main->set_position({120, 80});
    ASSERT_TRUE(run_until([&] { return main->inner_size() == PhysicalSize{700, 500}; }, 5s));
    // Gives the move and resize events time to reach the plug-in, which stores geometry from them;
    // destroying the window afterwards just saves what was stored.
    run_until([] { return false; }, 300ms);
    main->destroy();
    stage->destroy();
    ASSERT_TRUE(run_until([&] { return !main->exists(); }, 5s));
  }
  const auto saved = parse_window_states([&] {
    std::ifstream in(config.path() / "app.velmor.test" / ".window-state.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }());
  // Two windows were open, but the filter accepts "main" alone, so "stage-1" must not be in the
  // file.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved.at("main").width, 700u);
  EXPECT_EQ(saved.at("main").height, 500u);
  {
    Builder builder;
    builder.plugin(std::make_shared<WindowStatePlugin>(keep, ".window-state.json"));
    App app = build(std::move(builder));
    // Built at 640 by 480 again: only the saved entry, applied when the window is created, can
    // bring it to 700 by 500.
    auto main = WindowBuilder("main", WebviewUrl::remote("about:blank"))
                    .inner_size(640, 480)
                    .build(app.handle());
    ASSERT_TRUE(main);
    EXPECT_TRUE(run_until([&] { return main->inner_size() == PhysicalSize{700, 500}; }, 5s));
  }
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace velmor::framework
