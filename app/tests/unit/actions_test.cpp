// Menu actions, the global shortcuts and the page actions behind them, on
// scripted windows, a scripted tray and a virtual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "app/actions/global_shortcuts.hpp"
#include "app/actions/menu_actions.hpp"
#include "app/actions/page_actions.hpp"
#include "app/actions/platform_navigation.hpp"
#include "app/agenda_state.hpp"
#include "app/application.hpp"
#include "app/health.hpp"
#include "app/notes_ready.hpp"
#include "app/os.hpp"
#include "app/recording.hpp"
#include "app/recovery/note_end.hpp"
#include "app/state.hpp"
#include "app/tray/tray.hpp"
#include "app/update_state.hpp"
#include "eventually.hpp"
#include "fake_plugins.hpp"
#include "framework/event_loop.hpp"
#include "unit/fake_app_windows.hpp"
#include "unit/fake_shell_launcher.hpp"
#include "unit/stored_recording.hpp"
#include "util/log.hpp"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;
using audio_plugin::testing::eventually;
using framework::Json;
using ::testing::ElementsAre;

constexpr std::string_view kPlatform = "https://app.velmor.localhost";

using testing::stored_recording;

// Each test gets a headless application with fake windows, tray and shortcuts. Input goes in
// through menu() and press(); results are read from the windows' recorded operations, the page
// actions collected by the listener, or the managed state.
class Actions : public ::testing::Test {
 protected:
  void SetUp() override {
    framework::Builder builder;
    builder.plugin(tray_);
    builder.plugin(shortcuts_);
    builder.manage(std::make_shared<AppState>());
    builder.manage(std::make_shared<NotesReady>());
    builder.manage(std::make_shared<AgendaState>());
    builder.manage(std::make_shared<UpdateState>());
    builder.manage(std::make_shared<Health>());
    builder.manage(std::make_shared<RecordingNeighbours>());
    builder.manage(std::make_shared<NativeStops>());
    builder.manage(std::shared_ptr<AppWindows>(windows_));
    framework::Context context;
    context.identifier = "app.velmor.test";
    app_.emplace(std::move(builder).build_headless(std::move(context)));
    // The page has a path, a query and a fragment, so tests can tell which parts of it survive
    // into a new address.
    windows_->add("main", std::string(kPlatform) + "/notes/42?x=1#top");
    // The mutex is needed because actions_ is filled by this callback and read by actions(). The
    // callback holds the fixture's address, so the application must end before the fixture does.
    app().listen(std::string(kPageActionEvent), [this](const Json& payload) {
      std::lock_guard g(m_);
      actions_.push_back(framework::to_json_text(payload));
    });
  }
  void TearDown() override {
    // Watchdogs started by "end" finish in virtual time before the clock goes.
    // (and so does the update check's minute).
    const size_t refresher = app().try_state<tray::TrayRefresher>() ? 1 : 0;
    clock_.advance(2min);
    EXPECT_TRUE(eventually([&] { return clock_.waiters() <= refresher; }));
    app_.reset();
  }

  framework::AppHandle app() { return app_->handle(); }
  AppState& state() { return app().state<AppState>(); }
  void menu(std::string_view id) { handle_menu_action(app(), id, clock_, env_); }
  void press(const framework::Shortcut& s,
             framework::ShortcutState st = framework::ShortcutState::Pressed) {
    on_global_shortcut(app(), s, st, clock_, env_);
  }
  // Puts a stored recording into the state, which is enough for the code under test to take a note
  // as running; no audio is involved.
  void record() { *state().recording.lock() = stored_recording(); }

  // The page actions delivered so far (the main loop turned briefly).
  std::vector<std::string> actions(size_t expected) {
    framework::run_until(
        [&] {
          std::lock_guard g(m_);
          return actions_.size() >= expected;
        },
        1s);
    std::lock_guard g(m_);
    return actions_;
  }

  // Declared before app_ and so destroyed after it: work of the application that still refers to
  // the clock must not outlive it.
  VirtualClock clock_;
  // The address has a path, query and fragment of its own. The expected addresses start directly
  // at the origin, which shows that those parts are dropped.
  system::EnvLookup env_ =
      system::fixed_environment({{"VELMOR_URL", std::string(kPlatform) + "/base/?q=1#f"}});
  std::shared_ptr<velmor::testing::FakeTray> tray_ = std::make_shared<velmor::testing::FakeTray>();
  std::shared_ptr<velmor::testing::FakeGlobalShortcuts> shortcuts_ =
      std::make_shared<velmor::testing::FakeGlobalShortcuts>();
  std::shared_ptr<testing::FakeAppWindows> windows_ = std::make_shared<testing::FakeAppWindows>();
  std::optional<framework::App> app_;
  std::mutex m_;
  std::vector<std::string> actions_;
};

const std::string kNewNote = std::string(kPlatform) + "/notes/new?share=private#velmor-record";

// Each case lists the exact operations in order, so an extra or missing step fails too. An empty
// list means the windows are left alone: ids are case-sensitive ("Open"), and the window menu's
// "app:" prefix is not understood here.
TEST_F(Actions, MenuIdsAndTheirEffectsOnTheMainWindow) {
  struct Case {
    std::string id;
    std::vector<std::string> operations;
  };
  const std::vector<Case> cases = {
      {"open", {"main: unminimize", "main: show", "main: focus"}},
      {"record", {"main: unminimize", "main: show", "main: focus", "main: navigate " + kNewNote}},
      {"settings",
       {"main: unminimize", "main: show", "main: focus",
        "main: navigate " + std::string(kPlatform) + "/settings/account/desktop"}},
      {"calendar",
       {"main: unminimize", "main: show", "main: focus",
        "main: navigate " + std::string(kPlatform) + "/calendars"}},
      {"back", {"main: eval history.back()"}},
      {"forward", {"main: eval history.forward()"}},
      {"reload", {"main: reload"}},
      {"permissions",
       {"main: unminimize", "main: show", "main: focus",
        "main: navigate " + std::string(kPlatform) + "/desktop/welcome/?next=/notes/42"}},
      {"status", {}},
      {"upcoming", {}},
      {"app:open", {}},
      {"Open", {}},
      {"note_ready", {}},  // no ready note
  };
  for (const auto& c : cases) {
    // Earlier cases navigate away, and "permissions" builds its next= value from the page shown,
    // so the page is put back each time. Clearing comes second, leaving just the operations of
    // this case.
    windows_->add("main", std::string(kPlatform) + "/notes/42?x=1#top");
    windows_->clear();
    menu(c.id);
    EXPECT_EQ(windows_->operations(), c.operations) << c.id;
  }
}

// Unlike the other pages, this one is not built from VELMOR_URL: scheme and host come from the
// page shown, its path becomes next=, and its query and fragment are left out.
TEST_F(Actions, PermissionsKeepTheShownPagesOwnOrigin) {
  windows_->add("main", "velmor-local://localhost/index.html?to=x#frag");
  menu("permissions");
  EXPECT_EQ(windows_->url("main"), "velmor-local://localhost/desktop/welcome/?next=/index.html");
}

TEST_F(Actions, TheReadyNoteOpensOnceAndLeavesTheTray) {
  ASSERT_TRUE(tray::install_tray(app(), clock_));
  *app().state<NotesReady>().ready_note.lock() = ReadyNote{"Roadmap", "/notes/9?tab=summary"};
  // The note was written straight into the state, so the tray has to be refreshed by hand before
  // it shows the entry.
  tray::refresh_tray(app(), clock_);
  ASSERT_EQ(tray_->icon("velmor")->shown().menu.front().id, "note_ready");
  menu("note_ready");
  menu("note_ready");
  EXPECT_EQ(windows_->url("main"), std::string(kPlatform) + "/notes/9?tab=summary");
  EXPECT_EQ(windows_->operations().size(), 4u);  // once; the second finds nothing
  // The test does not refresh the tray again, so the entry's absence shows that the action itself
  // updated the menu.
  EXPECT_EQ(tray_->icon("velmor")->shown().menu.front().id, "record");
}

// Joining does two separate things: it opens the link if its scheme is accepted, and it remembers
// the event. The ftp link is not opened, yet its event is remembered; the empty id matches no
// event and leaves that memory as it was.
TEST_F(Actions, AgendaItemsJoinTheirEventAndRememberIt) {
  auto launcher = std::make_shared<testing::RecordingLauncher>();
  ScopedShellLauncher scoped(launcher);
  {
    auto agenda = app().state<AgendaState>().agenda.lock();
    Event zoom, ftp;
    zoom.id = "z";
    zoom.url = "zoommtg://zoom.us/join?confno=1";
    ftp.id = "f";
    ftp.url = "ftp://files.example/";
    agenda->events = {zoom, ftp};
  }
  menu("event:z");
  menu("event:f");
  menu("event:");
  EXPECT_THAT(launcher->targets, ElementsAre("zoommtg://zoom.us/join?confno=1"));
  auto agenda = app().state<AgendaState>().agenda.lock();
  ASSERT_TRUE(agenda->joined_event);
  EXPECT_EQ(agenda->joined_event->id, "f");  // remembered although not opened
  // The virtual clock has not moved since the click, so the end of the memory can be compared
  // exactly.
  EXPECT_EQ(agenda->joined_until, clock_.now() + kJoinedEventMemory);
}

// "stop" merely asks the page to end the note and leaves the program running. "quit" without a
// recording has nothing to wait for and requests exit status 0 within the call.
TEST_F(Actions, StopSendsEndAndQuitWhileIdleExitsAtOnce) {
  menu("stop");
  EXPECT_THAT(actions(1), ElementsAre(R"({"action":"end"})"));
  EXPECT_FALSE(app().requested_exit());
  menu("quit");
  EXPECT_EQ(app().requested_exit(), 0);
}

// A termination signal that the loop hands over before there is an
// application to quit (a start that turns the loop early) is kept: it quits
// the application once that is given, through the loop. The probe is made
// first so that GLib marks the signal for the quit's watch no later than
// for the probe's.
TEST_F(Actions, ASignalThatCameBeforeTheApplicationQuitsItOnceGiven) {
  log::Capture logs;
  int probed = 0;
  framework::TerminationSignals probe([&](int signal) { probed = signal; });
  QuitOnTerminationSignals signals;
  // Both watchers exist by now; without a handler SIGHUP would end the test process.
  ASSERT_EQ(std::raise(SIGHUP), 0);
  // The probe shows when the loop has handed the signal over. Only then does the missing exit
  // request mean that the signal was kept, not that it had yet to arrive.
  ASSERT_TRUE(framework::run_until([&] { return probed != 0; }, 10s));
  EXPECT_FALSE(app().requested_exit());
  signals.attach(app());
  EXPECT_TRUE(framework::run_until([&] { return app().requested_exit().has_value(); }, 10s));
  EXPECT_EQ(app().requested_exit(), 0);
  const auto quit = logs.find("asked to quit by a signal");
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->field("signal"), "SIGHUP");
}

TEST_F(Actions, TheWindowMenuPassesOnlyItsOwnIds) {
  ASSERT_TRUE(tray::install_tray(app(), clock_));
  log::Capture logs;
  on_app_menu_event(app(), "update_check", clock_);  // no prefix: ignored
  EXPECT_FALSE(*app().state<UpdateState>().update_status_key.lock());
  on_app_menu_event(app(), "app:", clock_);  // the empty id does nothing
  on_app_menu_event(app(), "app:update_check", clock_);
  // The check runs on the runtime; without an updater it fails at once.
  ASSERT_TRUE(eventually([&] {
    // Waiting for the exact key, and not just for any, skips the states the check may pass through
    // before it fails.
    return *app().state<UpdateState>().update_status_key.lock() ==
           std::optional<std::string>("update_failed");
  }));
  auto failed = logs.find("update check failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->field("error"), "no updater");
  // The outcome stays on the tray for a minute, then the check clears it and
  // ends (virtual minutes pass until it has).
  EXPECT_TRUE(eventually([&] {
    clock_.advance(1min);
    return !*app().state<UpdateState>().update_status_key.lock();
  }));
}

// The same shortcut starts a note when idle and ends it while one is running. Releasing the keys
// does nothing, and neither does the mute shortcut without a recording.
TEST_F(Actions, ShortcutsStartOrEndNotesAndToggleMute) {
  press(kMuteShortcut);  // idle: nothing
  press(kNotesShortcut, framework::ShortcutState::Released);
  EXPECT_TRUE(windows_->operations().empty());
  press(kNotesShortcut);
  EXPECT_EQ(windows_->url("main"), kNewNote);

  record();
  // Drops the operations of the note opened above, so the last check sees only what the presses
  // during the recording did.
  windows_->clear();
  press(kNotesShortcut);
  press(kMuteShortcut);
  // An additional Shift makes this a different shortcut, which must be ignored; the exact list of
  // two actions below would show a third.
  press(framework::Shortcut{framework::kModControl | framework::kModAlt | framework::kModShift,
                            framework::KeyCode::KeyN});
  EXPECT_THAT(actions(2), ElementsAre(R"({"action":"end"})", R"({"action":"mute_toggle"})"));
  EXPECT_TRUE(windows_->operations().empty());  // a running note is not replaced
}

// One refused registration must not stop the other. The fake refuses the notes shortcut, which
// leaves mute as the sole entry in the registered list.
TEST_F(Actions, ATakenShortcutIsWarnedOnceAndTheOtherStillRegisters) {
  shortcuts_->taken_by_others = {kNotesShortcut};
  log::Capture logs;
  register_global_shortcuts(app());
  EXPECT_THAT(shortcuts_->registered, ElementsAre(kMuteShortcut));
  std::vector<log::Event> warnings;
  for (const auto& e : logs.events()) {
    if (e.message == "could not register a global shortcut") warnings.push_back(e);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "velmor_desktop::system");
  EXPECT_EQ(warnings[0].field("error"), "the shortcut is already taken by another program");
  // The ids are fixed as numbers: both share the part 0x90000 and differ in the low bits, 0x20 and
  // 0x1F, so the two cannot be confused.
  EXPECT_EQ(kNotesShortcut.id(), 0x90020u);
  EXPECT_EQ(kMuteShortcut.id(), 0x9001Fu);
}

TEST(PageActions, PercentEncoding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a-Z_0.9~", "a-Z_0.9~"},
      {"a b&c", "a%20b%26c"},
      {"https://x/y?z=1", "https%3A%2F%2Fx%2Fy%3Fz%3D1"},
      {"\u00e9", "%C3%A9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode(in), out) << in;
}

// A title of spaces counts as none, so no empty title= is added. The & in "Q&A" must become %26,
// or it would end the value and begin another field.
TEST_F(Actions, TheNewNotePageCarriesTheTrimmedTitle) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, kNewNote},
      {"   ", kNewNote},
      {"  Weekly sync  ", kNewNote + "&title=Weekly%20sync"},
      {"Q&A", kNewNote + "&title=Q%26A"},
  };
  for (const auto& [title, url] : cases) {
    open_new_note_page(app(), kNoteSourceRecord, title, env_);
    EXPECT_EQ(windows_->url("main"), url) << title.value_or("(none)");
  }
}

TEST_F(Actions, InvitingTheBotEncodesTheWholeMeetingUrlEvenWhileRecording) {
  // A running note keeps the notes shortcut from opening a page, but an invitation still
  // navigates.
  record();
  const std::string invite = std::string(kPlatform) +
                             "/notes/new?share=private#velmor-invite&url="
                             "https%3A%2F%2Fmeet.example%2Fj%2F1%3Fpwd%3Dx";
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, invite},
      {" Standup ", invite + "&title=Standup"},
  };
  for (const auto& [title, url] : cases) {
    // Operations add up across calls; without clearing, the second case would see eight instead of
    // four.
    windows_->clear();
    invite_bot_to_meeting(app(), "https://meet.example/j/1?pwd=x", title, env_);
    EXPECT_EQ(windows_->operations(),
              (std::vector<std::string>{"main: unminimize", "main: show", "main: focus",
                                        "main: navigate " + url}));
  }
}

// Labels are compared exactly: a capital letter or a trailing space is enough to make a different
// window.
TEST(PageActions, OnlyTheMainAndRecorderWindowsKeepTheirPlace) {
  for (const auto& [label, kept] : std::vector<std::pair<std::string, bool>>{{"main", true},
                                                                             {"recorder", true},
                                                                             {"Main", false},
                                                                             {"main ", false},
                                                                             {"stage", false},
                                                                             {"", false}}) {
    EXPECT_EQ(is_app_window_label(label), kept) << label;
  }
}

// Five actions are sent and each reaches the page, but only the exact text "end" starts a
// watchdog, so "End" and "end " add none. Two equal sends give two watchdogs, not one shared
// between them.
TEST_F(Actions, EndStartsOneWatchdogPerAction) {
  send_page_action(app(), "end", clock_);
  send_page_action(app(), "end", clock_);
  send_page_action(app(), "End", clock_);
  send_page_action(app(), "end ", clock_);
  send_page_action(app(), "say \"hi\"", clock_);
  EXPECT_TRUE(clock_.wait_for_waiters(2));
  EXPECT_EQ(actions(5).back(), R"({"action":"say \"hi\""})");
  // Counted again after the five actions have arrived, to catch a watchdog beyond the two awaited
  // above. TearDown then moves the clock so that both finish.
  EXPECT_EQ(clock_.waiters(), 2u);
}

}  // namespace
}  // namespace velmor::app
