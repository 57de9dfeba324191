// The pop-ups on the test display (Xvfb with openbox): where they stand,
// what they look like (pictures saved beside the test program), and what a
// real pointer does to them; windows and a display that go away.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "answer_recorder.hpp"
#include "notification-windows/notification_thread.hpp"
#include "support/eventually.hpp"
#include "util/log.hpp"
#include "x11_screen.hpp"

// posix_spawnp below hands this to Xvfb, so the server starts with the test program's own
// environment.
extern char** environ;

namespace velmor::notification {
namespace {

using namespace std::chrono_literals;
using audio::testing::eventually;
using testing::AnswerRecorder;
using testing::Picture;
using testing::ScreenRect;
using testing::ScreenWindow;
using testing::TestScreen;
using Pixel = Picture::Pixel;

// The colours are compared exactly, channel by channel, so they must match what the pop-ups paint
// to the last unit. Sample points are therefore picked inside flat areas, away from text and
// edges.
constexpr Pixel kBackground{245, 245, 247};
constexpr Pixel kAmber{245, 194, 92};
constexpr Pixel kRed{196, 43, 28};
constexpr Pixel kBar{102, 153, 230};
constexpr Pixel kWhite{255, 255, 255};

std::string output_path(const std::string& name) {
  return std::string(VELMOR_TEST_OUTPUT_DIR) + "/" + name;
}

// Fills the fields that the tests share. The key also identifies the pop-up in the recorded
// answers: a click on the primary button of "click" is recorded as "primary click".
NotificationRequest popup(const std::string& key, const std::string& title, const std::string& body,
                          const std::string& primary, std::optional<Duration> timeout = {}) {
  NotificationRequest r;
  r.key = key;
  r.title = title;
  r.body = body;
  r.primary_label = primary;
  r.timeout = timeout;
  return r;
}

class PopupsOnDisplay : public ::testing::Test {
 protected:
  // The connection is asserted before anything else because the later calls use it unchecked; a
  // fatal failure here also keeps the test body from running. Without a published work area the
  // column is reckoned on 1920 x 1080.
  void SetUp() override {
    ASSERT_TRUE(screen.connected()) << "needs the test display (scripts/test-env)";
    area = screen.work_area().value_or(ScreenRect{0, 0, 1920, 1080});
    screen.move_pointer(10, 10);  // away from the column
  }
  // A pop-up is 360 wide and keeps 24 pixels from the right edge of the work area, which makes
  // 384. On a 1920 wide area starting at 0 the column stands at 1536.
  int column_x() const { return area.x + area.width - 384; }
  int top() const { return area.y; }
  // Returns the last list polled even when the count was not reached within 5 s, so callers must
  // assert the size before they index into it.
  std::vector<ScreenWindow> wait_for_popups(size_t count) {
    std::vector<ScreenWindow> shown;
    eventually([&] { return (shown = screen.windows()).size() == count; }, 5s);
    return shown;
  }
  Picture picture_of(const ScreenWindow& w) { return screen.capture(w.rect); }
  // The run of bar colour at the bar's left end.
  int bar_width(const ScreenWindow& w) {
    // The strip is one pixel high, 4 pixels above the lower edge, and leaves 12 pixels on either
    // side: 360 - 24 = 336 for a full bar. In a pop-up 64 high it lies at y = 60.
    return screen.capture({w.rect.x + 12, w.rect.y + w.rect.height - 4, 336, 1}).run_of(0, 0, kBar);
  }

  TestScreen screen;
  AnswerRecorder answers;
  ScreenRect area;
};

// Whether fontconfig has a font for Japanese (scripts/bootstrap installs one).
bool has_japanese_font() {
  // One line of output is enough to prove that a font exists. If fc-list itself cannot run,
  // nothing arrives on the pipe and the answer is false as well.
  FILE* list = popen("fc-list :lang=ja family", "r");
  if (!list) return false;
  char line[256];
  const bool any = fgets(line, sizeof line, list) != nullptr;
  pclose(list);
  return any;
}

TEST_F(PopupsOnDisplay, EachKindOfPopupStandsInTheColumnWithItsColoursAndLegibleTexts) {
  ASSERT_TRUE(has_japanese_font()) << "no font for Japanese text: run scripts/bootstrap";
  // The posting order fixes the indexes used below: 0 compact, 1 secondary, 2 stop, 3 japanese, 4
  // calendar. New pop-ups join at the bottom and windows() sorts from the top down.
  post_to_notification_thread(popup("compact", "Meeting started",
                                    "Take notes from your mic and the call?", "Take notes", 30s));
  NotificationRequest secondary = popup("secondary", "Weekly sync starts in 1 min",
                                        "Join on Zoom. Notes auto-start.", "Join", 60s);
  secondary.icon = NotificationIcon::symbol("video");
  // The second action adds a row below the texts, which is why this pop-up is 92 high while the
  // others start at 64.
  secondary.secondary = SecondaryAction{NotificationIcon::symbol("sparkles"),
                                        "Review last week's action items", "Prepare"};
  post_to_notification_thread(secondary);
  NotificationRequest stop =
      popup("stop", "Has the meeting ended?", "Call went quiet.", "Stop", 60s);
  stop.primary_red = true;
  post_to_notification_thread(stop);
  post_to_notification_thread(popup("japanese", "ミーティングが始まりました",
                                    "マイクと通話からメモを取りますか？", "メモを取る", 30s));
  NotificationRequest calendar = popup("calendar", "Design review", "Starts soon", "Join");
  calendar.icon = NotificationIcon::symbol("calendar");
  // Start times are in seconds since the epoch; this one lies ten minutes ahead, so the event is
  // still to come for the whole test.
  calendar.start_time = static_cast<int64_t>(std::time(nullptr)) + 600;
  calendar.details = EventDetails{"Design review", std::string("Europe/Paris"),
                                  std::string("Room 4, second floor")};
  calendar.lines = std::vector<NotificationLine>{{"Bring the Q3 numbers", std::string("Prep"), 0}};
  post_to_notification_thread(calendar);

  auto shown = wait_for_popups(5);
  ASSERT_EQ(shown.size(), 5u);
  // Pairs of top and height, counted from the top of the work area. The first starts at 15 and
  // each next one 10 below its predecessor: 15 + 64 + 10 = 89, then 89 + 92 + 10 = 191.
  const std::vector<std::pair<int, int>> compact_column = {
      {15, 64}, {89, 92}, {191, 64}, {265, 64}, {339, 64}};
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].rect.x, column_x()) << i;
    EXPECT_EQ(shown[i].rect.y, top() + compact_column[i].first) << i;
    EXPECT_EQ(shown[i].rect.width, 360) << i;
    EXPECT_EQ(shown[i].rect.height, compact_column[i].second) << i;
  }

  // The calendar pop-up expands when its body is clicked.
  screen.click(shown[4].rect.x + 150, shown[4].rect.y + 40);
  // The lambda refreshes `shown`, so the checks below work with the expanded rectangle. The size
  // is tested first because shown[4] may only be read when five windows are there.
  ASSERT_TRUE(eventually(
      [&] { return (shown = screen.windows()).size() == 5 && shown[4].rect.height == 380; }));
  // The click left the pointer over the calendar pop-up, where it would count as hovering and
  // bring up the close box.
  screen.move_pointer(10, 10);
  // Every pop-up drawn, none with the close box of a hovering pointer.
  ASSERT_TRUE(eventually([&] {
    // A window can be viewable before its content is painted, hence the polling. Background at (6,
    // 13) means no close box, and more than 40 dark pixels in the title area mean that the text
    // has arrived.
    return std::all_of(shown.begin(), shown.end(), [&](const ScreenWindow& w) {
      Picture p = picture_of(w);
      return p.at(6, 13) == kBackground && p.dark_pixels(16, 12, 240, 18) > 40;
    });
  }));

  // Covers the column with 10 pixels to spare on both sides, down to 15 below the expanded
  // calendar pop-up, which starts at 339 and is 380 high.
  screen.capture({column_x() - 10, top(), 380, 339 + 380 + 15})
      .save_png(output_path("popups_column.png"));
  // Rectangles and sample points are relative to the pop-up's upper left corner, as picture_of()
  // captures just that window's area.
  struct Look {
    const char* name;
    ScreenRect title, body;
    // Empty for the calendar, whose expanded form has its wide button elsewhere; that one is
    // checked separately at (30, 320).
    std::optional<Pixel> button;  // at (265, 24) inside the primary button
  };
  const std::vector<Look> looks = {
      {"compact", {48, 12, 204, 18}, {48, 32, 204, 16}, kAmber},
      {"secondary", {48, 12, 204, 18}, {48, 32, 204, 16}, kAmber},
      {"stop", {48, 12, 204, 18}, {48, 32, 204, 16}, kRed},
      {"japanese", {48, 12, 204, 18}, {48, 32, 204, 16}, kAmber},
      {"calendar", {16, 14, 240, 22}, {16, 48, 328, 240}, std::nullopt},
  };
  for (size_t i = 0; i < looks.size(); ++i) {
    const Look& look = looks[i];
    SCOPED_TRACE(look.name);
    Picture p = picture_of(shown[i]);
    ASSERT_TRUE(p.save_png(output_path(std::string("popup_") + look.name + ".png")));
    EXPECT_EQ(p.at(200, 6), kBackground);
    EXPECT_GT(p.dark_pixels(look.title.x, look.title.y, look.title.width, look.title.height), 40);
    EXPECT_GT(p.dark_pixels(look.body.x, look.body.y, look.body.width, look.body.height), 40);
    // Text stays in its box: the gap between title and body stays light.
    if (look.button) {
      EXPECT_EQ(p.at(265, 24), *look.button);
      // The title box ends at 12 + 18 = 30 and the body starts at 32, so a dark pixel in these two
      // rows would be text running out of its box.
      EXPECT_EQ(p.dark_pixels(48, 30, 204, 2), 0);
    }
  }
  Picture with_secondary = picture_of(shown[1]);
  EXPECT_GT(with_secondary.dark_pixels(12, 68, 268, 20), 40);  // the caption
  EXPECT_GT(with_secondary.dark_pixels(288, 68, 60, 20), 20);  // the button's label
  EXPECT_EQ(picture_of(shown[0]).at(12, 60), kBar);
  Picture expanded = picture_of(shown[4]);
  EXPECT_EQ(expanded.at(30, 320), kAmber);               // the wide primary button
  EXPECT_GT(expanded.dark_pixels(264, 14, 80, 24), 20);  // "Show less"

  // A sixth pop-up trims the oldest; the column closes up from the top.
  post_to_notification_thread(popup("sixth", "Summary ready", "Weekly sync", "Open"));
  // Five windows were already showing before the post, so the count alone would pass at once. The
  // position of the last one tells that the trimming and the move are done: 265 + 380 + 10 = 655.
  ASSERT_TRUE(eventually([&] {
    shown = screen.windows();
    return shown.size() == 5 && shown.back().rect.y == top() + 655;
  }));
  const std::vector<int> trimmed_column = {15, 117, 191, 265, 655};
  for (size_t i = 0; i < shown.size(); ++i)
    EXPECT_EQ(shown[i].rect.y, top() + trimmed_column[i]) << i;
  // The top pop-up is now the 92 high one with the second action, which proves that "compact" was
  // the one to go. Being trimmed counts as no answer, as the next line checks.
  EXPECT_EQ(shown[0].rect.height, 92);
  EXPECT_TRUE(answers.answers().empty());
}

TEST_F(PopupsOnDisplay, AClickOnThePrimaryButtonAnswersOnce) {
  post_to_notification_thread(popup("click", "Meeting started", "Take notes?", "Take notes"));
  auto shown = wait_for_popups(1);
  ASSERT_EQ(shown.size(), 1u);
  // The point (304, 32) falls inside the primary button of a compact pop-up; the options menu test
  // opens its menu at the same spot.
  screen.click(shown[0].rect.x + 304, shown[0].rect.y + 32);
  EXPECT_TRUE(eventually([&] { return screen.windows().empty(); }));
  // Comparing the whole list, not just its first entry, is what catches a second answer, such as a
  // timeout or a dismissal following the click.
  EXPECT_EQ(answers.answers(), (std::vector<std::string>{"primary click"}));
}

TEST_F(PopupsOnDisplay, AHoveringPointerPausesTheCountdown) {
  post_to_notification_thread(
      popup("hover", "Has the meeting ended?", "Stopping soon.", "Finish now", 4s));
  auto shown = wait_for_popups(1);
  ASSERT_EQ(shown.size(), 1u);
  const ScreenWindow w = shown[0];
  screen.move_pointer(w.rect.x + 150, w.rect.y + 40);
  // The white close box shows that the UI thread has noticed the pointer. Measuring the bar
  // earlier could catch it while it is still running.
  ASSERT_TRUE(eventually([&] { return screen.capture(w.rect).at(6, 13) == kWhite; }));  // close box
  const int paused = bar_width(w);
  EXPECT_GT(paused, 0);
  // At 336 pixels for 4 s the bar loses a pixel every 12 ms while it runs.
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(bar_width(w), paused);
  }
  screen.move_pointer(10, 10);
  EXPECT_TRUE(eventually([&] { return bar_width(w) < paused; }));
  // The wait is longer than the full 4 s timeout, so it suffices even if hardly any of the
  // countdown had passed before the pause.
  EXPECT_TRUE(eventually([&] { return screen.windows().empty(); }, 8s));
  EXPECT_EQ(answers.answers(), (std::vector<std::string>{"timeout hover"}));
}

TEST_F(PopupsOnDisplay, TheOptionsMenuIsAWindowOfItsOwnThatEscapeCloses) {
  NotificationRequest r = popup("menu", "Meeting started", "What now?", "Take notes");
  // With options set, a click on the primary button opens the menu instead of answering; the only
  // answer recorded at the end is the chosen option.
  r.options = std::vector<std::string>{"Remind me later", "Ignore this app"};
  post_to_notification_thread(r);
  auto shown = wait_for_popups(1);
  ASSERT_EQ(shown.size(), 1u);
  std::vector<ScreenWindow> menus;
  screen.click(shown[0].rect.x + 304, shown[0].rect.y + 32);
  ASSERT_TRUE(eventually([&] { return (menus = screen.windows("options-menu")).size() == 1; }));
  // Three rows of 24 plus 4 pixels of padding above and below make 80. Two rows are the options
  // given here; the menu adds one more.
  EXPECT_EQ(menus[0].rect.height, 3 * 24 + 8);
  const ScreenRect last_entry{menus[0].rect.x + 12, menus[0].rect.y + 4 + 48,
                              menus[0].rect.width - 24, 24};
  EXPECT_TRUE(eventually(
      [&] { return screen.capture(last_entry).dark_pixels(0, 0, last_entry.width, 24) > 40; }));
  screen.capture(menus[0].rect).save_png(output_path("options_menu.png"));
  screen.press_key("Escape");
  ASSERT_TRUE(eventually([&] { return screen.windows("options-menu").empty(); }));
  // Escape must take away the menu alone: the pop-up stays, and the next click opens the menu
  // again from the same button.
  EXPECT_EQ(screen.windows().size(), 1u);

  screen.click(shown[0].rect.x + 304, shown[0].rect.y + 32);
  ASSERT_TRUE(eventually([&] { return (menus = screen.windows("options-menu")).size() == 1; }));
  // Aims at the middle of the second row: 4 of padding, one row of 24, then half a row. Options
  // count from 0, so the answer carries index 1.
  screen.click(menus[0].rect.x + 30, menus[0].rect.y + 4 + 24 + 12);
  EXPECT_TRUE(eventually(
      [&] { return screen.windows().empty() && screen.windows("options-menu").empty(); }));
  EXPECT_EQ(answers.answers(), (std::vector<std::string>{"option menu 1"}));
}

TEST_F(PopupsOnDisplay, AWindowDestroyedByAnotherClientDropsOnlyItsPopup) {
  log::Capture logs;
  post_to_notification_thread(popup("first", "First", "Destroyed from outside", "Open"));
  post_to_notification_thread(popup("second", "Second", "Moves up", "Open"));
  auto shown = wait_for_popups(2);
  ASSERT_EQ(shown.size(), 2u);
  // The test's own X connection destroys the window, so the program learns of it only from the
  // display server and not from its own code.
  screen.destroy(shown[0].id);
  ASSERT_TRUE(eventually([&] {
    shown = screen.windows();
    return shown.size() == 1 && shown[0].rect.y == top() + 15;
  }));
  EXPECT_TRUE(eventually([&] { return logs.count("notification_window_lost") == 1; }));
  EXPECT_EQ(logs.find("notification_window_lost")->field("key"), "first");

  post_to_notification_thread(popup("third", "Third", "Below the second", "Open"));
  ASSERT_TRUE(eventually([&] { return (shown = screen.windows()).size() == 2; }));
  // The lost pop-up leaves no gap behind: "second" has moved up to 15, so "third" stands at 15 +
  // 64 + 10 = 89.
  EXPECT_EQ(shown[1].rect.y, top() + 89);
  EXPECT_TRUE(answers.answers().empty());
}

// A display server of the test's own, which the test can stop.
class OwnDisplay {
 public:
  // Any failure on the way leaves name_ empty, which is what the tests check. Xvfb picks a free
  // display number itself and writes it to descriptor 3 once it can take connections, so the read
  // below also waits for the server to be ready.
  OwnDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    std::vector<std::string> args = {"Xvfb", "-displayfd",  "3",         "-screen",
                                     "0",    "1280x800x24", "-nolisten", "tcp"};
    // The pointers lead into the strings of `args`, which must therefore stay unchanged until the
    // spawn; the null pointer ends the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's writing end has to be closed before the read. Otherwise an Xvfb that exits
    // without writing would never produce an end of file, and the read would block for good.
    close(fds[1]);
    char buf[16] = {};
    const ssize_t n = pid_ > 0 ? read(fds[0], buf, sizeof buf - 1) : 0;
    close(fds[0]);
    // The buffer keeps its last byte zero, and atoi stops at the newline after the number: "7\n"
    // becomes ":7".
    if (n > 0) name_ = ":" + std::to_string(std::atoi(buf));
  }
  ~OwnDisplay() { stop(); }
  const std::string& name() const { return name_; }
  // May be called more than once, as the destructor calls it too: pid_ is 0 after the first time.
  // Waiting for the child means that the server has really ended when this returns.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  std::string name_;
};

TEST(PopupsOnALostDisplay, TheUiThreadOutlivesItsDisplayAndShowsPopupsOnTheNextOne) {
  log::Capture logs;
  AnswerRecorder answers;
  auto first = std::make_unique<OwnDisplay>();
  ASSERT_FALSE(first->name().empty()) << "Xvfb could not be started";
  ASSERT_EQ(setenv("DISPLAY", first->name().c_str(), 1), 0);

  post_to_notification_thread(popup("before", "Before", "Shown on the first server", "Open"));
  // Each poll opens a connection of its own and closes it again. None of the test's connections is
  // thus left open when the server stops, where Xlib would by default end the process on the next
  // use.
  ASSERT_TRUE(eventually([&] { return TestScreen(first->name()).windows().size() == 1; }));
  first->stop();
  // Waiting for the log entry makes sure that the loss has been dealt with before DISPLAY changes
  // and the next pop-up is posted.
  ASSERT_TRUE(eventually([&] { return logs.count("notification_display_lost") == 1; }));

  // The UI thread is idle now; the next pop-up opens the display anew.
  OwnDisplay second;
  ASSERT_FALSE(second.name().empty()) << "Xvfb could not be started";
  ASSERT_EQ(setenv("DISPLAY", second.name().c_str(), 1), 0);
  post_to_notification_thread(popup("after", "After", "Shown on the second server", "Open"));
  std::vector<ScreenWindow> shown;
  ASSERT_TRUE(
      eventually([&] { return (shown = TestScreen(second.name()).windows()).size() == 1; }));
  // No window manager tells this server's work area: the column stands as on
  // a 1920 x 1080 screen.
  EXPECT_EQ(shown[0].rect.x, 1536);
  EXPECT_TRUE(answers.answers().empty());
}

}  // namespace
}  // namespace velmor::notification
