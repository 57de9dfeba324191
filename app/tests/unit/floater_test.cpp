// The floater's decision table, its ticks with scripted windows, and the
// recorder window's page commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/actions/page_actions.hpp"
#include "app/detect/detect_state.hpp"
#include "app/floater/floater.hpp"
#include "app/floater/recorder_commands.hpp"
#include "app/floater/recorder_flags.hpp"
#include "app/recording.hpp"
#include "app/setup/main_window.hpp"
#include "unit/stage_fixture.hpp"
#include "unit/stepped_clock.hpp"
#include "unit/stored_recording.hpp"

namespace velmor::app::floater {
namespace {

using namespace std::chrono_literals;
using app::testing::monitor;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using A = FloaterAction;

// Runs the decision function over a table of situations, checking both the chosen action and
// whether the meeting question was asked at all.
TEST(FloaterRule, TheElevenRows) {
  struct Row {
    int row;
    bool pinned, focused, meeting, present, at_open, closed_by_user;
    FloaterAction action;
    // True for rows 6 to 11. In rows 1 to 5 the pin or the main window's focus settles the answer
    // first, so the meeting lookup has to be skipped.
    bool asks_meeting;
  };
  // Columns that a row does not use are set to the value that would change
  // the answer if they were used.
  const std::vector<Row> rows = {
      {1, true, true, true, false, false, false, A::None, false},
      {2, true, true, true, true, false, true, A::ShowIfHidden, false},
      {3, false, true, true, false, false, false, A::None, false},
      {4, false, true, true, true, true, true, A::None, false},
      {5, false, true, true, true, false, true, A::Close, false},
      {6, false, false, true, false, true, false, A::AskPage, true},
      {7, false, false, true, false, true, true, A::None, true},
      {8, false, false, true, true, false, false, A::ShowIfHidden, true},
      {9, false, false, true, true, false, true, A::HideIfVisible, true},
      {10, false, false, false, true, true, false, A::HideIfVisible, true},
      {11, false, false, false, false, true, false, A::None, true},
  };
  for (const auto& r : rows) {
    bool asked = false;
    // The meeting state is missing from the view on purpose: it is handed over as a callback,
    // which lets the test see whether the rule needed it.
    FloaterView v{r.pinned, r.focused, r.present, r.at_open, r.closed_by_user};
    const auto action = floater_action(v, [&] {
      asked = true;
      return r.meeting;
    });
    EXPECT_EQ(action, r.action) << "row " << r.row;
    EXPECT_EQ(asked, r.asks_meeting) << "row " << r.row;
  }
}

TEST(RecorderPage, OnlyRecordingPagesOfThePlatform) {
  // The platform's address comes from this lookup instead of the process environment, so the
  // result does not depend on the machine. Its trailing slash must not disturb the comparison.
  const auto env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "VELMOR_URL") return "https://app.velmor.localhost/";
    return std::nullopt;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://app.velmor.localhost/recordings/", "ok"},
      {"https://app.velmor.localhost/recordings/r1?x=1#y", "ok"},
      {"https://app.velmor.localhost:443/recordings/r1", "ok"},
      {"https://app.velmor.localhost/recordings", "not a recording page"},
      {"https://app.velmor.localhost/Recordings/r1", "not a recording page"},
      {"http://app.velmor.localhost/recordings/r1", "not a recording page"},
      {"https://app.velmor.localhost:444/recordings/r1", "not a recording page"},
      {"https://other.localhost/recordings/r1", "not a recording page"},
      {"/recordings/r1", "bad url"},
  };
  // Scheme, host and port have to match, with 443 counting as the default for https, and the path
  // must start with "/recordings/" in that exact case. Query and fragment are ignored. A relative
  // address fails earlier, with "bad url", because it has no origin to compare.
  for (const auto& [url, want] : cases) {
    auto r = check_recording_page(url, env);
    EXPECT_EQ(r ? "ok" : r.error().text, want) << url;
  }
}

TEST(RecorderPlace, BottomRightOfThePrimaryDisplay) {
  EXPECT_EQ(recorder_position(std::nullopt), std::nullopt);
  // The recorder is 360 x 480 with a margin of 16, which gives 1544, 584 on a 1920 x 1080 display.
  // Without a display there is no position.
  EXPECT_EQ(recorder_position(monitor("p", 0, 0, 1920, 1080)),
            (framework::LogicalPosition{1920 - 360 - 16, 1080 - 480 - 16}));
  // At scale 2 both origin and size are halved before the corner is worked out: 1920, -200 becomes
  // 960, -100 and 2560 x 1440 becomes 1280 x 720, so the result is 1864, 124. Subtracting the
  // recorder's size before dividing would give a different place.
  EXPECT_EQ(recorder_position(monitor("p", 1920, -200, 2560, 1440, 2.0)),
            (framework::LogicalPosition{960 + 1280 - 376, -100 + 720 - 496}));
}

using testing::stored_recording;

// Drives the floater one tick at a time against scripted windows, with the recorder feature on and
// a main window present. Recording and meeting state are changed directly in the app's state.
class FloaterTicks : public app::testing::StageFixture {
 protected:
  void SetUp() override {
    // These flags live outside the fixture, so a value left by one test would reach the next. They
    // are reset before the app is set up.
    RECORDER_PINNED = RECORDER_CLOSED_BY_USER = MAIN_FOCUSED_AT_RECORDER_OPEN =
        RECORDER_CLOSING_BY_APP = false;
    StageFixture::SetUp();
    app().state<AppState>().settings.lock()->floating_recorder = true;
    windows_->add("main", "https://app.velmor.localhost/");
  }
  void extend(framework::Builder& builder) override {
    builder.manage(std::make_shared<DetectState>());
    builder.manage(std::make_shared<RecordingNeighbours>());
  }
  // A null recording is what the floater reads as "not recording"; a change between null and
  // non-null is seen at the next tick, not here.
  void set_recording(bool on) {
    *app().state<AppState>().recording.lock() =
        on ? stored_recording() : std::unique_ptr<audio_plugin::ActiveRecording>();
  }
  // A meeting is on while the set of active apps has an entry. The lock is held to the end of the
  // function, so a tick sees the set either before or after the change.
  void set_meeting(bool on) {
    auto record = app().state<DetectState>().record.lock();
    if (on) {
      record->active_apps.insert("zoom");
    } else {
      record->active_apps.clear();
    }
  }
  // Runs one pass on the test's own thread, with no loop or waiting involved.
  void tick() { floater_.tick(app(), clock_); }
  // Counts from the start of the test, since the event list is not cleared between ticks; the
  // expectations are therefore running totals. The whole text is compared, so a changed spelling
  // of the event would count as none.
  size_t pip_requests() {
    size_t n = 0;
    for (const auto& e : events()) n += e == R"(velmor://action {"action":"pip_open"})";
    return n;
  }

  // The same object has to serve all ticks of a test: it compares the recording state with that of
  // the tick before to notice a start or an end.
  Floater floater_;
  app::testing::SteppedClock clock_;
};

TEST_F(FloaterTicks, AsksThePageEveryTickUntilTheUserClosesTheRecorder) {
  set_recording(true);
  set_meeting(true);
  // No recorder window, a meeting on and no close by the user: row 6 of the table, which asks the
  // page again on each tick until a window appears.
  tick();
  tick();
  EXPECT_EQ(pip_requests(), 2u);
  // The page opens it; the user closes it.
  windows_->add("recorder", "https://app.velmor.localhost/recordings/r");
  windows_->set_visible("recorder", false);
  // The window exists but is hidden, so row 8 shows it and sends no further request.
  tick();
  EXPECT_TRUE(windows_->state("recorder").visible);
  windows_->remove("recorder");
  // Window gone and flag set together stand for a close by the user. That is row 7, so the count
  // stays at 2.
  RECORDER_CLOSED_BY_USER = true;
  tick();
  EXPECT_EQ(pip_requests(), 2u);
  // A new recording asks again.
  set_recording(false);
  // This tick is needed for the floater to see the recording off. Without it the next tick would
  // find a recording as before, notice no start, and leave the user's close in force.
  tick();
  set_recording(true);
  tick();
  EXPECT_EQ(pip_requests(), 3u);
}

// Both edges count: the start clears the pin and the user's close, and the end clears a pin set in
// between.
TEST_F(FloaterTicks, RecordingEdgesClearThePinAndTheUsersClose) {
  RECORDER_PINNED = true;
  RECORDER_CLOSED_BY_USER = true;
  tick();  // not recording, as before: nothing changes
  EXPECT_TRUE(RECORDER_PINNED);
  set_recording(true);
  tick();
  EXPECT_FALSE(RECORDER_PINNED);
  EXPECT_FALSE(RECORDER_CLOSED_BY_USER);
  RECORDER_PINNED = true;
  set_recording(false);
  windows_->add("recorder");
  tick();
  EXPECT_FALSE(RECORDER_PINNED);
  EXPECT_THAT(windows_->operations(), IsEmpty());  // the loop never closes it when idle
}

// Walks through rows 4 and 5: a recorder opened while the main window had the focus stays, until
// that focus has been lost once and regained.
TEST_F(FloaterTicks, FocusOnTheMainWindowClosesARecorderOpenedFromBehindIt) {
  set_recording(true);
  windows_->add("recorder");
  windows_->set_focused("main", true);
  MAIN_FOCUSED_AT_RECORDER_OPEN = true;
  tick();
  EXPECT_TRUE(windows_->exists("recorder"));
  // The main window loses the focus and gets it back.
  windows_->set_focused("main", false);
  // Has to run while the main window is unfocused, because this tick clears the flag. With no
  // meeting on it also hides the recorder (row 10), but the window still exists.
  tick();
  EXPECT_FALSE(MAIN_FOCUSED_AT_RECORDER_OPEN);
  windows_->set_focused("main", true);
  tick();
  EXPECT_FALSE(windows_->exists("recorder"));
  // Marks the close as the program's own, so that it is not taken for one by the user.
  EXPECT_TRUE(RECORDER_CLOSING_BY_APP);
}

TEST_F(FloaterTicks, WithoutAMeetingTheRecorderIsHiddenNotClosed) {
  set_recording(true);
  windows_->add("recorder");
  // Row 10: recorder present, no meeting, so it is hidden. The window is kept, which lets the next
  // tick with a meeting show it again without asking the page.
  tick();
  EXPECT_THAT(windows_->operations(), ElementsAre("recorder: hide"));
  set_meeting(true);
  tick();
  EXPECT_THAT(windows_->operations(), ElementsAre("recorder: hide", "recorder: show"));
  // A pinned one is shown whatever the focus or the meetings.
  set_meeting(false);
  windows_->set_visible("recorder", false);
  windows_->set_focused("main", true);
  RECORDER_PINNED = true;
  // Drops the operations recorded so far, so the expectation below covers the pinned tick alone.
  windows_->clear();
  tick();
  EXPECT_THAT(windows_->operations(), ElementsAre("recorder: show"));
}

TEST_F(FloaterTicks, FloatingRecorderOffDoesNothing) {
  app().state<AppState>().settings.lock()->floating_recorder = false;
  set_recording(true);
  set_meeting(true);
  windows_->add("recorder");
  tick();
  EXPECT_THAT(windows_->operations(), IsEmpty());
  EXPECT_EQ(pip_requests(), 0u);
}

// Exercises the real loop on its own thread, with a clock that moves only when the test steps it.
TEST_F(FloaterTicks, TheLoopTicksEvery700msAndTheRecordingsEndClosesTheRecorder) {
  start_floater(app(), clock_);
  auto& loop = app().state<FloaterLoop>();
  set_recording(true);
  set_meeting(true);
  // The loop must already be waiting on the clock when time moves. A step taken earlier could pass
  // before its wait began, and the tick would not come.
  ASSERT_TRUE(clock_.virtual_clock().wait_for_waiters(1));
  ASSERT_TRUE(clock_.step(kFloaterPeriod));
  // The tick runs on the loop's thread, so its count is polled for; the request is checked once
  // the tick is done.
  ASSERT_TRUE(app::testing::settle([&] { return loop.ticks() >= 1; }));
  EXPECT_EQ(pip_requests(), 1u);
  // The recording's end closes the recorder through the hook the floater
  // installed.
  windows_->add("recorder");
  app::close_recorder_window(app());
  EXPECT_FALSE(windows_->exists("recorder"));
  EXPECT_TRUE(RECORDER_CLOSING_BY_APP);
}

// Same fixture as the ticks, under a name of its own so that the command tests are grouped apart.
class RecorderCommands : public FloaterTicks {};

// Covers the three ways an open can go: build a window, show the one already on that page, or send
// the existing one to another page and then show it.
TEST_F(RecorderCommands, OpenBuildsTheFloatingWindowAndReusesIt) {
  displays_->set({monitor("p", 0, 0, 1920, 1080)}, monitor("p", 0, 0, 1920, 1080));
  RECORDER_CLOSED_BY_USER = true;
  // The open records whether the main window had the focus at that moment, which later decides
  // between rows 4 and 5.
  windows_->set_focused("main", true);
  const std::string page = "https://app.velmor.localhost/recordings/r1";
  EXPECT_EQ(run("app_recorder_open", {{"url", page}}), "ok null");
  EXPECT_FALSE(RECORDER_CLOSED_BY_USER);
  EXPECT_TRUE(MAIN_FOCUSED_AT_RECORDER_OPEN);
  const auto w = windows_->state("recorder");
  ASSERT_TRUE(w.options);
  EXPECT_EQ(w.options->title, "Velmor");
  EXPECT_EQ(w.options->inner_size, (framework::LogicalSize{360, 480}));
  EXPECT_EQ(w.options->min_inner_size, (framework::LogicalSize{300, 220}));
  EXPECT_EQ(w.options->position, (framework::LogicalPosition{1544, 584}));
  EXPECT_TRUE(w.options->always_on_top);
  EXPECT_FALSE(w.options->minimizable);
  EXPECT_FALSE(w.options->maximizable);
  // Opening must not take the focus from the window the user is working in.
  EXPECT_FALSE(w.options->focused);
  EXPECT_EQ(w.options->user_agent, std::string(kMainWindowUserAgent));

  // The same page, its default port spelled out: shown, not reloaded.
  windows_->clear();
  RECORDER_CLOSED_BY_USER = true;
  // 443 is the default port for https, so this is the page already loaded. Comparing the raw texts
  // would reload it and lose the page's state.
  EXPECT_EQ(run("app_recorder_open", {{"url", "https://app.velmor.localhost:443/recordings/r1"}}),
            "ok null");
  EXPECT_THAT(windows_->operations(), ElementsAre("recorder: show"));
  EXPECT_FALSE(RECORDER_CLOSED_BY_USER);
  windows_->clear();
  EXPECT_EQ(run("app_recorder_open", {{"url", "https://app.velmor.localhost/recordings/r2"}}),
            "ok null");
  // Navigation comes before the show, so the window is sent on its way to the new page before it
  // is brought up.
  EXPECT_THAT(windows_->operations(),
              ElementsAre("recorder: navigate https://app.velmor.localhost/recordings/r2",
                          "recorder: show"));
}

// Displays without a primary one (a plain X server sets none): the recorder
// goes to the display holding the pointer, else to the first. The corner is
// that of the window's frame.
TEST_F(RecorderCommands, TheRecorderGoesToThePrimaryDisplayOrWhereThePointerIs) {
  const Monitor left = monitor("L", 0, 0, 1920, 1080);
  const Monitor right = monitor("R", 1920, 0, 1280, 1024);
  struct Case {
    std::optional<Monitor> primary, pointer;
    framework::LogicalPosition at;
  };
  // In the first case the pointer is on the left display, yet the primary on the right wins: 1920
  // + 1280 - 376 = 2824 and 1024 - 496 = 528. The last case falls back to the first display
  // listed, giving 1544, 584.
  const Case cases[] = {
      {right, left, {1920 + 1280 - 376, 1024 - 496}},
      {std::nullopt, right, {1920 + 1280 - 376, 1024 - 496}},
      {std::nullopt, std::nullopt, {1920 - 376, 1080 - 496}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.primary ? "primary " + *c.primary->name : "no primary");
    // An existing recorder would be reused without a new position, so each case starts with none.
    windows_->remove("recorder");
    displays_->set({left, right}, c.primary);
    // Set in each case because set() does not touch the pointer's monitor.
    displays_->set_pointer_on(c.pointer);
    ASSERT_EQ(run("app_recorder_open", {{"url", "https://app.velmor.localhost/recordings/r1"}}),
              "ok null");
    const auto w = windows_->state("recorder");
    ASSERT_TRUE(w.options);
    EXPECT_EQ(w.options->position, c.at);
    EXPECT_EQ(w.options->position_anchor, framework::PositionAnchor::BottomRight);
  }
  windows_->remove("recorder");
  // The pointer's monitor is still empty from the last case, so no display is known at all and the
  // window is built without a position.
  displays_->set({});
  ASSERT_EQ(run("app_recorder_open", {{"url", "https://app.velmor.localhost/recordings/r1"}}),
            "ok null");
  EXPECT_EQ(windows_->state("recorder").options->position, std::nullopt);
}

TEST_F(RecorderCommands, ARefusedPageChangesNoFlag) {
  // Both starting values are the opposite of what a successful open leaves: it would clear this
  // flag and, with the main window focused, set the other. A change made before the page check
  // would therefore show.
  RECORDER_CLOSED_BY_USER = true;
  windows_->set_focused("main", true);
  EXPECT_EQ(run("app_recorder_open", {{"url", "https://app.velmor.localhost/recordings"}}),
            "err not a recording page");
  EXPECT_EQ(run("app_recorder_open", {{"url", "recordings/r1"}}), "err bad url");
  EXPECT_TRUE(RECORDER_CLOSED_BY_USER);
  EXPECT_FALSE(MAIN_FOCUSED_AT_RECORDER_OPEN);
  EXPECT_FALSE(windows_->exists("recorder"));
  // From here the page is acceptable and the build itself fails; its error text reaches the page
  // unchanged.
  windows_->fail_builds("no window today");
  EXPECT_EQ(run("app_recorder_open", {{"url", "https://app.velmor.localhost/recordings/r1"}}),
            "err no window today");
}

TEST_F(RecorderCommands, CloseSetsTheProgramsOwnCloseAndPinOnlyStoresTheFlag) {
  EXPECT_EQ(run("app_recorder_close"), "ok null");
  EXPECT_FALSE(RECORDER_CLOSING_BY_APP);  // no window: nothing happens
  windows_->add("recorder");
  EXPECT_EQ(run("app_recorder_pin", {{"pinned", true}}), "ok null");
  EXPECT_TRUE(RECORDER_PINNED);
  EXPECT_THAT(windows_->operations(), IsEmpty());
  EXPECT_EQ(run("app_recorder_close"), "ok null");
  EXPECT_TRUE(RECORDER_CLOSING_BY_APP);
  EXPECT_FALSE(windows_->exists("recorder"));
  // Cleared by hand, or the check after the pop-in would pass on the value left by the close
  // above.
  RECORDER_CLOSING_BY_APP = false;
  windows_->add("recorder");
  EXPECT_EQ(run("app_recorder_pop_in"), "ok null");
  EXPECT_FALSE(windows_->exists("recorder"));
  EXPECT_TRUE(RECORDER_CLOSING_BY_APP);
}

// Popping in raises the main window whether or not there is a recorder to close.
TEST_F(RecorderCommands, PopInBringsTheUserBackToTheMainWindow) {
  for (const bool with_recorder : {true, false}) {
    SCOPED_TRACE(with_recorder ? "with a recorder window" : "without one");
    RECORDER_CLOSING_BY_APP = false;
    if (with_recorder) windows_->add("recorder");
    windows_->set_visible("main", false);
    windows_->set_focused("main", false);
    // Forgets the operations of the setup, so that the list below holds the command's own.
    windows_->clear();
    EXPECT_EQ(run("app_recorder_pop_in"), "ok null");
    std::vector<std::string> expected = {"main: unminimize", "main: show", "main: focus"};
    // The recorder goes first, then the main window is restored, shown and focused, in that order:
    // focus comes last, when the window can take it.
    if (with_recorder) expected.insert(expected.begin(), "recorder: close");
    EXPECT_EQ(windows_->operations(), expected);
    EXPECT_TRUE(windows_->visible("main"));
    EXPECT_TRUE(windows_->state("main").focused);
    // The flag follows an actual close; with no window to close it stays false.
    EXPECT_EQ(RECORDER_CLOSING_BY_APP, with_recorder);
  }
}

}  // namespace
}  // namespace velmor::app::floater
