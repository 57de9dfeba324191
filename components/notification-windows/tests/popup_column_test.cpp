// The pop-ups of the UI thread as a state machine on a fake window system
// and a virtual clock: creation and stacking, the countdown, hover, clicks,
// expansion, the options menu, dismissal and lost windows.
#include "popup_column.hpp"

#include <gtest/gtest.h>

#include "answer_recorder.hpp"
#include "fake_icon_shell.hpp"
#include "fake_popup_backend.hpp"
#include "util/log.hpp"

namespace velmor::notification {
namespace {

using namespace std::chrono_literals;
using testing::AnswerRecorder;
using testing::FakeIconShell;
using testing::FakePopupBackend;
using Kind = BackendEvent::Kind;

// Without a second argument the pop-up has no countdown and stays until something closes it.
NotificationRequest request(std::string key, std::optional<Duration> timeout = {}) {
  NotificationRequest r;
  r.title = "Title " + key;
  r.body = "Body";
  // The key is moved only after the title has been built from it.
  r.key = std::move(key);
  r.primary_label = "Take notes";
  r.timeout = timeout;
  return r;
}

// The secondary action adds a row below the texts, so these pop-ups are 92 pixels high instead of
// 64.
NotificationRequest with_secondary(NotificationRequest r) {
  r.secondary = SecondaryAction{std::nullopt, "so you can leave the call", "Send bot"};
  return r;
}

class PopupColumnTest : public ::testing::Test {
 protected:
  // Gives 0 for a key that is not shown. A replaced pop-up has a new window, so a test that needs
  // the old one must save its id beforehand.
  WindowId window_of(const std::string& key) {
    const NotificationWindow* w = column.find_key(key);
    return w ? w->hwnd : 0;
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& w : column.windows()) out.push_back(w.key);
    return out;
  }
  // Where each shown pop-up stands now, oldest first.
  std::vector<std::string> positions() const {
    std::vector<std::string> out;
    for (const auto& w : column.windows()) {
      // The geometry is read from the fake window system, not from the column's own records, so a
      // move that was never sent shows up as a wrong position.
      auto f = backend.window(w.hwnd);
      out.push_back(FakePopupBackend::geometry(f.x, f.y, f.width, f.height));
    }
    return out;
  }
  // Coordinates are relative to the given window, not to the screen.
  void event(Kind kind, WindowId window, int32_t x = 0, int32_t y = 0, unsigned button = 1) {
    BackendEvent e;
    e.kind = kind;
    e.window = window;
    e.x = x;
    e.y = y;
    e.button = button;
    column.handle(e);
  }
  void click(const std::string& key, int32_t x, int32_t y) {
    // A release is what counts as a click on a pop-up, so no press is sent first. Presses matter
    // only in the tests where one closes an open menu.
    event(Kind::ButtonUp, window_of(key), x, y);
  }
  void key_press(BackendEvent::KeyName key) {
    BackendEvent e;
    e.kind = Kind::KeyDown;
    // The menu must be open, since its window id is read without a check.
    e.window = *column.menu_window();
    e.key = key;
    column.handle(e);
  }
  // Lets `d` pass in 50 ms ticks, as the UI thread's timer does.
  void run_for(Duration d) {
    // Time moves before the tick, so a countdown can end on the last step. A duration that is not
    // a multiple of 50 ms is rounded up to the next one. Nothing is painted here; tests call
    // paint_pending() themselves.
    for (Duration passed{}; passed < d; passed += 50ms) {
      clock.advance(50ms);
      column.tick();
    }
  }

  FakePopupBackend backend;
  FakeIconShell icons;
  VirtualClock clock;
  AnswerRecorder recorder;
  // Members are built in order of declaration and destroyed in reverse, so the column has to stay
  // below the backend, icons and clock it works on.
  PopupColumn column{backend, icons, clock};
};

// --- creation and stacking ---

TEST_F(PopupColumnTest, StacksAtTheRightOfTheWorkAreaAndCloseUpAfterADismissal) {
  column.create_popup(request("a"));
  column.create_popup(with_secondary(request("b")));
  column.create_popup(request("c"));
  // On a 1920-pixel screen, x is 1920 - 360 - 24 = 1536. The first pop-up starts 15 below the top
  // and a gap of 10 follows each: 15 + 64 + 10 = 89, then 89 + 92 + 10 = 191, because "b" is
  // taller.
  EXPECT_EQ(positions(),
            (std::vector<std::string>{"1536,15 360x64", "1536,89 360x92", "1536,191 360x64"}));

  column.dismiss_notification("a", DismissReason::AppClosed);
  // "b" takes the top place and "c" follows its 92 pixels: 15 + 92 + 10 = 117.
  EXPECT_EQ(positions(), (std::vector<std::string>{"1536,15 360x92", "1536,117 360x64"}));
}

TEST_F(PopupColumnTest, PlacesTheColumnInTheWorkAreaOrOnAFullHdScreenWhenItCannotBeRead) {
  struct Case {
    std::optional<WorkArea> area;
    std::string first, second;
  };
  // The four numbers are left, top, right and bottom edges. In the second row x is 1380 - 360 - 24
  // = 996 and y is 40 + 15 = 55. An area that cannot be read gives the same places as a 1920 x
  // 1080 screen.
  for (const Case& c : std::vector<Case>{
           {WorkArea{0, 0, 1920, 1080}, "1536,15 360x64", "1536,89 360x64"},
           {WorkArea{100, 40, 1380, 1000}, "996,55 360x64", "996,129 360x64"},
           {std::nullopt, "1536,15 360x64", "1536,89 360x64"},
       }) {
    // Each row gets its own backend and column, so no earlier pop-up shifts the stack and window
    // calls are not mixed.
    FakePopupBackend b;
    b.set_work_area(c.area);
    PopupColumn col(b, icons, clock);
    col.create_popup(request("a"));
    col.create_popup(request("b"));
    // The creation call already carries the final place, so a pop-up does not appear elsewhere and
    // then jump.
    EXPECT_EQ(b.calls_starting("create"),
              (std::vector<std::string>{"create " + c.first, "create " + c.second}));
    auto second = b.window(col.find_key("b")->hwnd);
    EXPECT_EQ(FakePopupBackend::geometry(second.x, second.y, second.width, second.height),
              c.second);
  }
}

TEST_F(PopupColumnTest, ASixthPopupTrimsTheOldestWithoutAnAnswer) {
  for (const char* k : {"1", "2", "3", "4"}) column.create_popup(request(k));
  column.create_popup(request("5"));
  EXPECT_EQ(keys().size(), 5u);  // four shown: nothing trimmed

  // Five is the limit. With five shown, the oldest goes to make room, and going this way gives the
  // application no answer.
  column.create_popup(request("6"));
  EXPECT_EQ(keys(), (std::vector<std::string>{"2", "3", "4", "5", "6"}));
  EXPECT_TRUE(recorder.answers().empty());
  EXPECT_EQ(backend.live_popups(), 5u);

  // A replacement frees its own place: nothing else is trimmed.
  column.create_popup(request("4"));
  // "4" leaves its place in the middle and comes back as the newest, so the count stays at five
  // and "2" survives.
  EXPECT_EQ(keys(), (std::vector<std::string>{"2", "3", "5", "6", "4"}));
}

TEST_F(PopupColumnTest, ARequestWithAShownKeyReplacesItSilentlyAtTheEnd) {
  column.create_popup(request("a"));
  column.create_popup(request("b"));
  // Saved now, because after the replacement the key "a" leads to the new window.
  const WindowId old_a = window_of("a");
  NotificationRequest again = request("a");
  again.title = "Newer";
  column.create_popup(again);

  EXPECT_EQ(keys(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(column.find_key("a")->request.title, "Newer");
  // A replacement is a new window, not an update of the old one, so any id kept from before is
  // dead.
  EXPECT_TRUE(backend.window(old_a).destroyed);
  EXPECT_TRUE(recorder.answers().empty());

  // Without a key the title is the key.
  NotificationRequest untitled = request("x");
  untitled.key.reset();
  untitled.title = "Same title";
  column.create_popup(untitled);
  column.create_popup(untitled);
  // The second request found the first one under the same title and replaced it; otherwise the
  // title would be listed twice.
  EXPECT_EQ(keys(), (std::vector<std::string>{"b", "a", "Same title"}));
}

TEST_F(PopupColumnTest, AWindowThatCannotBeCreatedDropsTheRequestButKeepsTheTrim) {
  for (const char* k : {"1", "2", "3", "4", "5"}) column.create_popup(request(k));
  backend.set_creation_fails(true);
  column.create_popup(request("6"));
  // The oldest pop-up is removed before the new window is attempted. When that attempt fails, "1"
  // is already gone and "6" never joins the list, which leaves four.
  EXPECT_EQ(keys(), (std::vector<std::string>{"2", "3", "4", "5"}));
  EXPECT_TRUE(recorder.answers().empty());
}

TEST_F(PopupColumnTest, CompactLayoutFollowsTheRequest) {
  struct Case {
    const char* name;
    NotificationRequest req;
    int32_t height;
    int32_t text_x;
    bool icon, secondary, progress;
  };
  NotificationRequest blank = request("blank");
  blank.icon = NotificationIcon::blank();
  NotificationRequest symbol = request("symbol", 30s);
  symbol.icon = NotificationIcon::symbol("video");
  NotificationRequest zero = request("zero", 0s);
  // The text starts at x = 48 beside an icon and at 12 without one, and ends at 252 in both cases,
  // so a blank icon widens the text from 204 to 240 pixels. Giving no icon at all still reserves
  // the icon's place; only the blank icon removes it. A zero timeout gets no bar.
  for (const Case& c : std::vector<Case>{
           {"no icon given", request("plain"), 64, 48, true, false, false},
           {"blank icon", blank, 64, 12, false, false, false},
           {"symbol with countdown", symbol, 64, 48, true, false, true},
           {"zero timeout", zero, 64, 48, true, false, false},
           {"secondary action", with_secondary(request("second", 30s)), 92, 48, true, true, true},
       }) {
    const PopupLayout l = compact_layout(c.req);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(l.width, 360);
    EXPECT_EQ(l.height, c.height);
    EXPECT_EQ(l.title, (Rect{c.text_x, 12, 252 - c.text_x, 18}));
    EXPECT_EQ(l.body, (Rect{c.text_x, 32, 252 - c.text_x, 16}));
    EXPECT_EQ(l.icon.has_value(), c.icon);
    EXPECT_EQ(l.primary, (Rect{260, 18, 88, 28}));
    EXPECT_EQ(l.secondary, c.secondary ? std::optional(Rect{288, 68, 60, 20}) : std::nullopt);
    // The bar sits 5 pixels above the bottom edge, so it moves from y = 59 to y = 87 when the
    // secondary row makes the pop-up taller.
    EXPECT_EQ(l.progress,
              c.progress ? std::optional(Rect{12, c.height - 5, 336, 3}) : std::nullopt);
    EXPECT_EQ(l.close, (Rect{4, 4, 18, 18}));
    EXPECT_FALSE(l.show_less);
  }
}

// --- countdown, event start and repainting ---

TEST_F(PopupColumnTest, HoverPausesTheCountdownAndItEndsExactlyWhenTheRestRunsOut) {
  column.create_popup(request("a", 10s));
  run_for(4s);
  // 4 of the 10 seconds are used, so 6 are kept while the pointer stays on the pop-up. The 26
  // seconds that follow would otherwise have ended it.
  event(Kind::PointerMoved, window_of("a"), 100, 30);
  run_for(26s);  // hovered until 30 s
  EXPECT_EQ(keys().size(), 1u);
  event(Kind::PointerLeft, window_of("a"));
  // 119 ticks use 5.95 of the 6 seconds, so the pop-up must survive this run and end on the very
  // next tick.
  run_for(5950ms);
  EXPECT_EQ(keys().size(), 1u);
  run_for(50ms);  // 6 s left, 6 s elapsed: `remaining <= elapsed`
  EXPECT_TRUE(keys().empty());
  EXPECT_EQ(recorder.answers(), (std::vector<std::string>{"timeout a"}));
}

TEST_F(PopupColumnTest, TheEventStartRuleTimesOutEvenAHoveredOrExpandedPopup) {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch())
          .count();
  struct Case {
    const char* name;
    int64_t start_time;
    bool timed_out;
  };
  // The limit is 300 seconds after the start and includes that second. The largest start time
  // checks that adding the limit does not wrap round to the past, which would close the pop-up at
  // once.
  for (const Case& c : std::vector<Case>{{"300 s ago", now - 300, true},
                                         {"299 s ago", now - 299, false},
                                         {"far future saturates", INT64_MAX, false}}) {
    SCOPED_TRACE(c.name);
    // No timeout is set, so a pop-up that ends here can only have ended by its start time.
    NotificationRequest r = request("e");
    r.start_time = c.start_time;
    r.details = EventDetails{"Standup", std::nullopt, std::nullopt};
    column.create_popup(r);
    event(Kind::PointerMoved, window_of("e"), 100, 30);
    // Hovering and expanding both hold a countdown, yet neither may hold the start rule.
    column.toggle_notification_expanded(window_of("e"));
    run_for(50ms);
    EXPECT_EQ(column.find_key("e") == nullptr, c.timed_out);
    // Clears the rows that did not time out. Closing all gives no answer, so the list checked
    // after the loop holds just the timeout of the first row.
    column.close_all();
  }
  EXPECT_EQ(recorder.answers(), (std::vector<std::string>{"timeout e"}));
}

TEST_F(PopupColumnTest, WithoutTimeoutOrStartTimeAPopupStaysAndOnlyChangesAreRedrawn) {
  column.create_popup(request("still"));
  column.create_popup(request("counting", 30s));
  column.paint_pending();
  // Both ids are taken while the pop-ups exist, since "counting" cannot be looked up once it has
  // run out.
  const WindowId still = window_of("still"), counting = window_of("counting");
  EXPECT_EQ(backend.window(still).paints, 1);

  run_for(1h);
  column.paint_pending();
  EXPECT_NE(column.find_key("still"), nullptr);
  // Nothing on the first pop-up changed, so nothing was drawn again; the
  // second one's bar ran out and it is gone.
  EXPECT_EQ(backend.window(still).paints, 1);
  EXPECT_EQ(column.find_key("counting"), nullptr);

  // A second hover move changes nothing and draws nothing.
  event(Kind::PointerMoved, still, 10, 10);
  column.paint_pending();
  event(Kind::PointerMoved, still, 11, 10);
  column.paint_pending();
  // The first move turned hovering on, which brings up the close box and costs one paint. The
  // second move, one pixel on, finds the pop-up already hovered.
  EXPECT_EQ(backend.window(still).paints, 2);
  // The display asking for a picture always gets one.
  event(Kind::Redraw, still);
  column.paint_pending();
  // A redraw event forces a paint although the view is the same as before, because the window
  // system may have lost the old picture.
  EXPECT_EQ(backend.window(still).paints, 3);
  (void)counting;
}

TEST_F(PopupColumnTest, ARunningCountdownRedrawsOnlyItsBarUntilSomethingElseChanges) {
  column.create_popup(request("a", 30s));
  const std::string id = std::to_string(window_of("a"));
  column.paint_pending();
  // The first paint always covers the whole window, so it is cleared away before the calls that
  // matter are counted.
  backend.clear_calls();
  run_for(1s);  // the bar loses 11 of its 336 pixels
  column.paint_pending();
  event(Kind::PointerMoved, window_of("a"), 100, 30);
  column.paint_pending();
  // The twenty ticks lead to a single partial paint, since drawing waits for paint_pending(). The
  // hover then changes more than the bar and the whole window is drawn.
  EXPECT_EQ(backend.calls_starting("paint"),
            (std::vector<std::string>{"paint part " + id, "paint " + id}));
}

TEST_F(PopupColumnTest, ExpandingPausesAndCollapsingResumesOnlyOnceThePointerHasLeft) {
  NotificationRequest r = request("x", 10s);
  // Lines give the pop-up something to expand to. Without them a click on the body would answer
  // and close it.
  r.lines = std::vector<NotificationLine>{{"line", std::nullopt, 0}};
  column.create_popup(r);
  const WindowId w = window_of("x");
  event(Kind::PointerMoved, w, 100, 40);
  click("x", 100, 40);  // the body expands
  ASSERT_TRUE(column.find_key("x")->expanded);
  EXPECT_EQ(backend.window(w).height, 380);
  event(Kind::PointerLeft, w);
  // Two things hold the countdown, the pointer and the expanded state. The pointer has left, but
  // the other still applies, so there is no time at which the countdown resumed.
  EXPECT_FALSE(column.find_key("x")->countdown.resumed_at);  // still paused while expanded
  // Twice the timeout passes, which would have closed the pop-up if the countdown were running.
  run_for(20s);
  // In the compact layout this point lies on the primary button, at 260 to 347 across and 18 to 45
  // down. It means "Show less" only while the pop-up is expanded.
  click("x", 270, 20);  // "Show less"
  EXPECT_FALSE(column.find_key("x")->expanded);
  EXPECT_EQ(backend.window(w).height, 64);
  EXPECT_TRUE(column.find_key("x")->countdown.resumed_at);
  // The pointer came in before any tick, so the whole 10 seconds were still left when collapsing
  // resumed the countdown.
  run_for(10s);
  EXPECT_TRUE(keys().empty());
}

// --- clicks ---

TEST_F(PopupColumnTest, EachClickReportsExactlyOneAnswer) {
  struct Case {
    const char* name;
    NotificationRequest req;
    int32_t x, y;
    std::vector<std::string> answers;
    bool closes;
  };
  NotificationRequest calendar = request("k");
  calendar.details = EventDetails{"Standup", std::nullopt, std::nullopt};
  // Same details as `expandable`; only the calendar context differs. It makes a click on the body
  // answer instead of expanding.
  calendar.context = NotificationContext::calendar_event("evt");
  NotificationRequest expandable = request("k");
  expandable.details = EventDetails{"Standup", std::nullopt, std::nullopt};
  // The close box covers 4 to 21 both ways, so (21, 21) is its last pixel and (22, 4) already
  // belongs to the body. The secondary button spans 288 to 347 across and 68 to 87 down. x = 400
  // lies beyond the 360-pixel window, so that release is no click.
  for (const Case& c : std::vector<Case>{
           {"close box corner", request("k"), 4, 4, {"closed k"}, true},
           {"close box far corner", request("k"), 21, 21, {"closed k"}, true},
           {"just right of the close box", request("k"), 22, 4, {"body k"}, true},
           {"primary button", request("k"), 300, 30, {"primary k"}, true},
           {"secondary button", with_secondary(request("k")), 300, 75, {"secondary k"}, true},
           {"body", request("k"), 100, 40, {"body k"}, true},
           {"body of a calendar pop-up", calendar, 100, 40, {"body k"}, true},
           {"body that expands", expandable, 100, 40, {}, false},
           {"release outside after a press inside", request("k"), 400, 30, {}, false},
       }) {
    SCOPED_TRACE(c.name);
    // A new recorder for each row collects that row's answer alone.
    AnswerRecorder answers;
    column.create_popup(c.req);
    click("k", c.x, c.y);
    EXPECT_EQ(answers.answers(), c.answers);
    EXPECT_EQ(column.find_key("k") == nullptr, c.closes);
    // Two rows leave their pop-up open, and the next one reuses the key "k", so the column is
    // emptied here.
    column.close_all();
  }
}

TEST_F(PopupColumnTest, TheCallbackRunsWhileTheWindowExistsAndTheRestMoveUpAfter) {
  column.create_popup(request("a"));
  column.create_popup(request("b"));
  const WindowId a = window_of("a");
  bool window_alive_in_callback = false;
  // The check runs inside the answer itself, when the order of answer and destruction can still be
  // seen.
  recorder.on_answer([&] { window_alive_in_callback = !backend.window(a).destroyed; });
  backend.clear_calls();

  click("a", 4, 4);
  EXPECT_TRUE(window_alive_in_callback);
  // After the answer the window is destroyed first, and then "b" moves into the free top place.
  // The calls are compared as a whole, so an extra move or a move before the destruction would
  // fail.
  EXPECT_EQ(backend.calls(), (std::vector<std::string>{
                                 "destroy " + std::to_string(a),
                                 "move " + std::to_string(window_of("b")) + " 1536,15 360x64"}));
  // A second dismissal of the same key does nothing.
  column.dismiss_notification("a", DismissReason::UserClosed);
  EXPECT_EQ(recorder.answers(), (std::vector<std::string>{"closed a"}));
}

TEST_F(PopupColumnTest, ActionTakenAndAppClosedNeverReachTheApplication) {
  column.create_popup(request("a"));
  column.create_popup(request("b"));
  // An action taken by the application and a closing by the application are already known to it,
  // so neither is answered.
  column.dismiss_notification("a", DismissReason::ActionTaken);
  column.create_popup(request("c"));
  column.close_all();
  EXPECT_TRUE(keys().empty());
  EXPECT_TRUE(recorder.answers().empty());
  EXPECT_EQ(backend.live_popups(), 0u);
}

// --- options menu ---

class OptionsMenuTest : public PopupColumnTest {
 protected:
  // Tests also call this directly, to put "m" back after a choice has closed it.
  void SetUp() override {
    NotificationRequest r = request("m");
    r.options = std::vector<std::string>{"First", "Second"};
    column.create_popup(r);
  }
  // The menu's row of entry `index` (24 pixels each below a 4-pixel edge).
  void choose(size_t index, unsigned button = 1) {
    // Aims at the middle of the row: entry 1 gives 4 + 24 + 12 = 40. The menu must be open, since
    // its id is read without a check.
    const int32_t y = 4 + static_cast<int32_t>(index) * 24 + 12;
    event(Kind::PointerMoved, *column.menu_window(), 20, y);
    event(Kind::ButtonUp, *column.menu_window(), 20, y, button);
  }
};

TEST_F(OptionsMenuTest, ThePrimaryButtonAndTheBodyOpenTheMenuInsteadOfAnswering) {
  // The two points lie on the primary button and on the body. Escape closes the menu but leaves
  // the pop-up, so the second click finds it again.
  for (auto [x, y] : {std::pair{300, 30}, std::pair{100, 40}}) {
    click("m", x, y);
    ASSERT_TRUE(column.menu_window());
    EXPECT_TRUE(backend.window(*column.menu_window()).menu);
    key_press(BackendEvent::KeyName::Escape);
    EXPECT_FALSE(column.menu_window());
  }
  EXPECT_TRUE(recorder.answers().empty());
  EXPECT_NE(column.find_key("m"), nullptr);
}

TEST_F(OptionsMenuTest, AChoiceReportsItsIndexAndClosesThePopup) {
  struct Case {
    size_t entry;
    unsigned button;
    std::string answer;
  };
  for (const Case& c :
       std::vector<Case>{{1, 1, "option m 1"},
                         {2, 3, "option m 2"},  // "Create New Note...", right button
                         {0, 1, "option m 0"}}) {
    AnswerRecorder answers;
    click("m", 300, 30);
    choose(c.entry, c.button);
    EXPECT_EQ(answers.answers(), (std::vector<std::string>{c.answer}));
    EXPECT_EQ(column.find_key("m"), nullptr);
    EXPECT_FALSE(column.menu_window());
    // The choice closed the pop-up, so the next row needs a new one.
    SetUp();
  }
}

TEST_F(OptionsMenuTest, KeysAndClicksElsewhereCloseTheMenuWithoutAnAnswer) {
  // Without an option callback a choice still closes the pop-up.
  {
    AnswerRecorder no_option_callback(false);
    // With no option callback set, the choice made by Return has nobody to go to, but it must
    // still run to its end and close "m".
    set_option_callback({});
    click("m", 300, 30);
    key_press(BackendEvent::KeyName::Down);
    key_press(BackendEvent::KeyName::Down);
    key_press(BackendEvent::KeyName::Return);
    EXPECT_TRUE(no_option_callback.answers().empty());
    EXPECT_EQ(column.find_key("m"), nullptr);
  }
  SetUp();
  AnswerRecorder answers;
  column.create_popup(request("other"));
  click("m", 300, 30);
  // A press outside every window closes the menu; its release is no click.
  const WindowId menu = *column.menu_window();
  // The position is relative to the menu, so negative values lie outside it even though the event
  // names the menu's window. The release that follows names a window already closed and must be
  // ignored.
  event(Kind::ButtonDown, menu, -50, -50);
  event(Kind::ButtonUp, menu, -50, -50);
  EXPECT_FALSE(column.menu_window());
  // A press on another pop-up closes the menu and its release is no click.
  click("m", 300, 30);
  // (4, 4) is the close box of "other". If the release after this press counted as a click,
  // "other" would be closed and answered, which the checks below would show.
  event(Kind::ButtonDown, window_of("other"), 4, 4);
  event(Kind::ButtonUp, window_of("other"), 4, 4);
  EXPECT_FALSE(column.menu_window());
  EXPECT_NE(column.find_key("other"), nullptr);
  EXPECT_NE(column.find_key("m"), nullptr);
  EXPECT_TRUE(answers.answers().empty());
}

TEST_F(OptionsMenuTest, APopupClosedWhileItsMenuIsOpenTakesTheMenuWithIt) {
  // Same key as the pop-up from SetUp(), so this one replaces it silently and adds the one-second
  // timeout.
  NotificationRequest timed = request("m", 1s);
  timed.options = std::vector<std::string>{"First"};
  column.create_popup(timed);
  click("m", 300, 30);
  // Saved while the menu is open, because the column no longer gives its id after the timeout.
  const WindowId menu = *column.menu_window();
  run_for(1s);
  EXPECT_EQ(column.find_key("m"), nullptr);
  EXPECT_FALSE(column.menu_window());
  EXPECT_TRUE(backend.window(menu).destroyed);
  // A late release where the menu was is nobody's answer.
  event(Kind::ButtonUp, menu, 20, 16);
  // The late release at (20, 16) would have hit the middle of entry 0, so an "option m 0" here
  // would mean that the closed menu still took input.
  EXPECT_EQ(recorder.answers(), (std::vector<std::string>{"timeout m"}));
}

// --- lost windows ---

TEST_F(PopupColumnTest, ALostWindowDropsItsPopupAndALostDisplayDropsThemAll) {
  log::Capture logs;
  column.create_popup(request("a"));
  column.create_popup(request("b"));
  column.create_popup(request("c"));
  BackendEvent lost;
  lost.kind = Kind::WindowLost;
  lost.window = window_of("a");
  lost.detail = "BadWindow (invalid Window parameter)";
  column.handle(lost);
  EXPECT_EQ(keys(), (std::vector<std::string>{"b", "c"}));
  // The two that remain move up as after a normal dismissal, even though the window of "a" was
  // lost and not closed by the column.
  EXPECT_EQ(positions(), (std::vector<std::string>{"1536,15 360x64", "1536,89 360x64"}));
  auto logged = logs.find("notification_window_lost");
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->field("key"), "a");

  // The event names no window, because it concerns the whole display.
  BackendEvent gone;
  gone.kind = Kind::DisplayLost;
  gone.detail = "the connection to the display was lost";
  column.handle(gone);
  EXPECT_TRUE(column.empty());
  // Two pop-ups were dropped, but the lost display is logged once, not once per pop-up.
  EXPECT_EQ(logs.count("notification_display_lost"), 1u);
  EXPECT_TRUE(recorder.answers().empty());

  // The next request is shown again.
  column.create_popup(request("d"));
  // Losing the display empties the column without shutting it down.
  EXPECT_EQ(keys(), (std::vector<std::string>{"d"}));
}

}  // namespace
}  // namespace velmor::notification

namespace velmor::notification {
namespace {

// Pop-ups that go without an answer and without being closed on purpose are
// reported, so the application does not wait for them; close-all is not.
TEST_F(PopupColumnTest, PopupsThatNeverAnswerAreReportedDroppedButCloseAllIsNot) {
  std::vector<std::string> dropped;
  // The callback writes to the local `dropped`, so it may stay set only as long as that vector
  // lives.
  set_dropped_callback([&](std::string key) { dropped.push_back(std::move(key)); });
  for (const char* k : {"1", "2", "3", "4", "5"}) column.create_popup(request(k));
  column.create_popup(request("6"));  // pushes "1" out
  backend.set_creation_fails(true);
  column.create_popup(request("7"));  // pushes "2" out, then cannot be made
  backend.set_creation_fails(false);
  BackendEvent lost;
  lost.kind = BackendEvent::Kind::WindowLost;
  // "1" and "2" have been pushed out and "7" was never made, so "3" is now the oldest of four.
  lost.window = window_of("3");
  column.handle(lost);
  BackendEvent gone;
  gone.kind = BackendEvent::Kind::DisplayLost;
  column.handle(gone);
  // "2" comes before "7" because room is made before the window is attempted. The lost display
  // then reports those still shown, oldest first.
  EXPECT_EQ(dropped, (std::vector<std::string>{"1", "2", "7", "3", "4", "5", "6"}));

  dropped.clear();
  column.create_popup(request("a"));
  // The user's closing is answered as "closed a", so it must not be reported as dropped too: a
  // pop-up ends in one way or the other.
  column.dismiss_notification("a", DismissReason::UserClosed);
  column.create_popup(request("b"));
  column.close_all();
  // The fixture's column outlives this test body, so the callback is removed before the vector it
  // refers to goes away.
  set_dropped_callback({});
  EXPECT_TRUE(dropped.empty());
  EXPECT_EQ(recorder.answers(), (std::vector<std::string>{"closed a"}));
}

}  // namespace
}  // namespace velmor::notification
