// The screen list, its JSON, the stage window labels, the refresh that keeps
// stage windows on their displays and the screen watcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/stage/keep_awake.hpp"
#include "app/stage/screens.hpp"
#include "unit/stage_fixture.hpp"
#include "unit/stepped_clock.hpp"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::monitor;

// Checks screen keys, their JSON and the window labels as plain functions, with keys_of reducing a
// screen list to its keys in order. The keep-awake tests then work on a bare Stages with a
// launcher that counts, changing the records by hand and calling sync_keep_awake after each
// change. The remaining tests run in the headless application, where refresh_screens compares the
// recorded windows with the scripted displays. The watcher runs beside the main thread and needs
// its answer, so each cycle takes two steps: advance the virtual clock, then turn the main loop.
std::vector<std::string> keys_of(const std::vector<Monitor>& monitors) {
  std::vector<std::string> out;
  for (const auto& e : build_screen_list(monitors)) out.push_back(e.key);
  return out;
}

TEST(ScreenList, KeysFollowPositionAndNumberRepeats) {
  // The text in `what` is printed when a case fails. The monitors are in the order the platform
  // reports them, the keys in the order the list must have.
  struct Case {
    const char* what;
    std::vector<Monitor> monitors;
    std::vector<std::string> keys;
  };
  // A key is the name, an @ and the physical size. Monitors are sorted by x, then y, and repeats
  // are numbered after that, so the suffix depends on position and not on the reported order.
  // Numbering goes by the whole key: two monitors named X with sizes 100x100 and 200x100 both stay
  // without a suffix.
  const std::vector<Case> cases = {
      {"two identical side by side: the left one keeps the base key",
       {monitor("DP-1", 1920, 0, 1920, 1080), monitor("DP-1", 0, 0, 1920, 1080)},
       {"DP-1@1920x1080", "DP-1@1920x1080#2"}},
      {"no name or an empty one: the word screen",
       {monitor(std::nullopt, 0, 0, 800, 600), monitor("", 800, 0, 800, 600)},
       {"screen@800x600", "screen@800x600#2"}},
      {"left of the primary one (negative x) comes first",
       {monitor("A", 0, 0, 1920, 1080), monitor("A", -1920, 0, 1920, 1080)},
       {"A@1920x1080", "A@1920x1080#2"}},
      {"same x: the upper one first",
       {monitor("B", 0, 1080, 1280, 1024), monitor("C", 0, -1024, 1280, 1024)},
       {"C@1280x1024", "B@1280x1024"}},
      {"mirrored: the platform's order decides",
       {monitor("M", 0, 0, 1024, 768), monitor("M", 0, 0, 1024, 768),
        monitor("M", 0, 0, 1024, 768)},
       {"M@1024x768", "M@1024x768#2", "M@1024x768#3"}},
      {"different sizes never collide",
       {monitor("X", 0, 0, 100, 100), monitor("X", 100, 0, 200, 100)},
       {"X@100x100", "X@200x100"}},
      {"no monitors", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(keys_of(c.monitors), c.keys) << c.what;

  // The negative-x monitor is the one without the suffix.
  auto list =
      build_screen_list({monitor("A", 0, 0, 1920, 1080), monitor("A", -1920, 0, 1920, 1080)});
  // Both monitors have the same name and size, so the keys alone cannot tell which one came first;
  // the position can.
  EXPECT_EQ(list[0].monitor.position.x, -1920);
  EXPECT_EQ(list[1].name, "A");
  // The word screen goes into the key alone. The name given to the page stays empty.
  EXPECT_EQ(build_screen_list({monitor(std::nullopt, 0, 0, 1, 1)})[0].name, "");
}

TEST(ScreenList, JsonIsCompactWithKeysInOrder) {
  // The three flags are primary, console and showing, in that order. The second screen has each of
  // them reversed.
  Screen a{"HDMI-1@1920x1080", "HDMI-1", 1920, 1080, true, false, true};
  // The quotes and the line break in the name must come out escaped, or the text would not be
  // valid JSON.
  Screen b{"screen@800x600", "say \"hi\"\n", 800, 600, false, true, false};
  EXPECT_EQ(serialize_screens({a, b}),
            R"([{"key":"HDMI-1@1920x1080","name":"HDMI-1","width":1920,"height":1080,)"
            R"("primary":true,"console":false,"showing":true},)"
            R"({"key":"screen@800x600","name":"say \"hi\"\n","width":800,"height":600,)"
            R"("primary":false,"console":true,"showing":false}])");
  EXPECT_EQ(serialize_screens({}), "[]");
}

TEST(StageLabels, EverySymbolBecomesOneHyphen) {
  // Hyphens are not merged, and a character counts once however many bytes it has. The euro sign
  // gives one hyphen and the @ another, which with the hyphen of the prefix makes the three in
  // stage---1x1. Letters outside ASCII are replaced as well.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HDMI-1@1920x1080#2", "stage-HDMI-1-1920x1080-2"},
      {"DELL U2720Q@3840x2160", "stage-DELL-U2720Q-3840x2160"},
      {"\xC3\x89"
       "cran@1x1",
       "stage--cran-1x1"},                                   // É: two bytes, one hyphen
      {"\xE2\x82\xAC@1x1", "stage---1x1"},                   // €: three bytes
      {"\xF0\x9F\x96\xA5\xEF\xB8\x8F@1x1", "stage----1x1"},  // 🖥️: two code points
      {"", "stage-"},
  };
  for (const auto& [key, label] : cases) EXPECT_EQ(stage_window_label(key), label) << key;
}

TEST(StageLabels, KeysThatDifferOnlyInPunctuationGetTheirOwnWindow) {
  // No launcher is needed, since nothing here calls sync_keep_awake.
  Stages stages(nullptr);
  EXPECT_EQ(stage_window_label("A B@1x1"), stage_window_label("A-B@1x1"));
  // Choosing a label does not reserve it. The test writes the record itself, and from then on the
  // label counts as taken for other keys.
  EXPECT_EQ(stage_label_for_key(stages, "A B@1x1"), "stage-A-B-1x1");
  (*stages.stage_windows.lock())["stage-A-B-1x1"] = {"A B@1x1", "u"};
  EXPECT_EQ(stage_label_for_key(stages, "A-B@1x1"), "stage-A-B-1x1-2");
  (*stages.stage_windows.lock())["stage-A-B-1x1-2"] = {"A-B@1x1", "u"};
  // Numbers are tried upwards until one is free: the plain label and -2 belong to other keys by
  // now, so this key gets -3.
  EXPECT_EQ(stage_label_for_key(stages, "A.B@1x1"), "stage-A-B-1x1-3");
  // Each key finds its own window again; a key with no window finds none
  // whose plain label belongs to another key.
  EXPECT_EQ(existing_stage_label(stages, "A B@1x1"), "stage-A-B-1x1");
  EXPECT_EQ(existing_stage_label(stages, "A-B@1x1"), "stage-A-B-1x1-2");
  EXPECT_EQ(existing_stage_label(stages, "A.B@1x1"), std::nullopt);
  // Nothing is recorded for this key, but its plain label is free and is returned all the same. A
  // label from this call is therefore no proof that a window exists.
  EXPECT_EQ(existing_stage_label(stages, "C@1x1"), "stage-C-1x1");
}

TEST(KeepAwake, RunsOnceWhileAnyStageWindowIsRecorded) {
  auto launcher = std::make_shared<testing::CountingKeepAwake>();
  Stages stages(launcher);
  sync_keep_awake(stages);
  // Without a recorded window there is no reason to keep the display awake, so the call starts
  // nothing.
  EXPECT_EQ(launcher->starts, 0);
  (*stages.stage_windows.lock())["stage-a"] = {"a", "u"};
  sync_keep_awake(stages);
  (*stages.stage_windows.lock())["stage-b"] = {"b", "u"};
  sync_keep_awake(stages);
  // The second record finds the process already running, so two windows share one start.
  EXPECT_EQ(launcher->starts, 1);
  stages.stage_windows.lock()->erase("stage-a");
  sync_keep_awake(stages);
  EXPECT_EQ(launcher->stops, 0);
  stages.stage_windows.lock()->erase("stage-b");
  sync_keep_awake(stages);
  EXPECT_EQ(launcher->stops, 1);
  // The stopped process is also let go, so the next recorded window starts a new one.
  EXPECT_EQ(*stages.keep_awake.lock(), nullptr);
}

TEST(KeepAwake, AProcessThatCannotStartIsTriedAgainNextTime) {
  auto launcher = std::make_shared<testing::CountingKeepAwake>();
  // The launcher still counts the attempt but returns null. No process is kept, so each call with
  // a window recorded tries again, which makes two starts for two calls.
  launcher->unavailable = true;
  Stages stages(launcher);
  (*stages.stage_windows.lock())["stage-a"] = {"a", "u"};
  sync_keep_awake(stages);
  sync_keep_awake(stages);
  EXPECT_EQ(launcher->starts, 2);
  stages.stage_windows.lock()->erase("stage-a");
  sync_keep_awake(stages);
  // No process was ever obtained, so there is nothing to stop when the last window goes.
  EXPECT_EQ(launcher->stops, 0);
}

TEST(KeepAwake, AProcessThatNoLongerHoldsIsReplacedAtTheNextCall) {
  auto launcher = std::make_shared<testing::CountingKeepAwake>();
  Stages stages(launcher);
  (*stages.stage_windows.lock())["stage-a"] = {"a", "u"};
  sync_keep_awake(stages);
  // The running process now answers false from holds(). A process that merely exists is not enough
  // for the next call, which must look at that answer too.
  launcher->given_up = true;
  (*stages.stage_windows.lock())["stage-b"] = {"b", "u"};
  sync_keep_awake(stages);
  EXPECT_EQ(launcher->starts, 2);
  // The old process is stopped when it is replaced, so two never run side by side.
  EXPECT_EQ(launcher->stops, 1);
}

class Screens : public testing::StageFixture {
 protected:
  const Monitor left_ = monitor("L", 0, 0, 1920, 1080);
  const Monitor right_ = monitor("R", 1920, 0, 2560, 1440, 2.0);

  // Writes a record without opening a window, so that a test can combine records, windows and
  // displays in ways the commands would not produce.
  void record(const std::string& label, const std::string& key) {
    (*app().state<Stages>().stage_windows.lock())[label] = {key, "https://x/"};
  }
};

TEST_F(Screens, CurrentScreensMarkPrimaryConsoleAndShowing) {
  // The primary and the main window's monitor are told apart by position
  // and size alone.
  displays_->set({right_, left_}, monitor("other name", 1920, 0, 2560, 1440));
  // This monitor has no name and the primary one above has a different name, yet both must be
  // matched to their list entries.
  windows_->add("main", std::nullopt, monitor(std::nullopt, 0, 0, 1920, 1080));
  // No window with this label is added, so the showing flag below comes from the record alone.
  record("stage-R-2560x1440", "R@2560x1440");
  EXPECT_EQ(serialize_screens(current_screens(app())),
            R"([{"key":"L@1920x1080","name":"L","width":1920,"height":1080,)"
            R"("primary":false,"console":true,"showing":false},)"
            R"({"key":"R@2560x1440","name":"R","width":2560,"height":1440,)"
            R"("primary":true,"console":false,"showing":true}])");

  // Unreadable displays give an empty list here, whereas app_stage_open answers with the error
  // text.
  displays_->fail_with("no monitors");
  EXPECT_EQ(serialize_screens(current_screens(app())), "[]");
}

TEST_F(Screens, RefreshPlacesHidesAndLeavesAsideWindowsAlone) {
  displays_->set({left_, right_});
  windows_->add("stage-R", "https://x/");
  windows_->add("stage-L", "https://x/");
  windows_->add("stage-gone", "https://x/");
  // The label is shorter than the one this key would normally get. The refresh has to take the
  // display from the recorded key, not work it out from the label.
  record("stage-R", "R@2560x1440");
  record("stage-L", "L@1920x1080");
  record("stage-gone", "G@1x1");
  record("stage-closed-by-user", "L@1920x1080");  // recorded, but its window is gone
  // The left display is still there, so this window must keep its strip: no operation for it may
  // appear in the log.
  app().state<Stages>().aside_labels.lock()->insert("stage-L");

  refresh_screens(app());
  // The right display's physical 1920 and 2560x1440 become 960 and 1280x720 at scale 2. The log
  // follows the order of the labels in the map, where capitals sort before small letters, so
  // stage-R comes before stage-gone. The record without a window adds nothing.
  EXPECT_THAT(windows_->operations(),
              ElementsAre("stage-R: fullscreen off", "stage-R: not on top", "stage-R: move 960,0",
                          "stage-R: size 1280,720", "stage-R: show", "stage-R: fullscreen on",
                          "stage-gone: fullscreen off", "stage-gone: hide"));
  // The refresh never changes what is recorded, and tells the page.
  EXPECT_EQ(app().state<Stages>().stage_windows.lock()->size(), 4u);
  auto sent = events(1);
  // Three windows and four records still make one event, sent for the refresh as a whole.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(sent[0], ::testing::StartsWith("stage-screens [{\"key\":\"L@1920x1080\""));
}

TEST_F(Screens, AWindowAsideWhoseDisplayIsGoneIsHidden) {
  displays_->set({left_});
  windows_->add("stage-R", "https://x/");
  record("stage-R", "R@2560x1440");
  // Being set aside protects a window from being placed again, but not from being hidden: its
  // strip has no display left to sit on.
  app().state<Stages>().aside_labels.lock()->insert("stage-R");
  refresh_screens(app());
  EXPECT_THAT(windows_->operations(), ElementsAre("stage-R: fullscreen off", "stage-R: hide"));
}

class Watcher : public Screens {
 protected:
  // Runs the main thread's tasks until the watcher has ended `n` cycles.
  bool until_cycles(ScreenWatcher& w, unsigned n) {
    return testing::settle([&] { return w.cycles() >= n; });
  }
  // A failed ASSERT in here leaves this helper, not the test that called it.
  void cycle(ScreenWatcher& w) {
    const unsigned before = w.cycles();
    // The watcher must be asleep before the clock moves, since an advance made earlier would not
    // end a sleep that begins after it.
    ASSERT_TRUE(clock_.virtual_clock().wait_for_waiters(1));
    clock_.virtual_clock().advance(kScreenWatchPeriod);
    // Turning the main loop is part of the cycle: the watcher waits for the main thread to read
    // the screens.
    ASSERT_TRUE(until_cycles(w, before + 1));
  }
  testing::SteppedClock clock_;
};

TEST_F(Watcher, RefreshesOnlyWhenTheKeysChange) {
  auto watcher = ScreenWatcher::start(app(), clock_);
  ASSERT_TRUE(watcher);
  cycle(**watcher);  // no monitors: equal to the empty start, nothing sent
  EXPECT_EQ((*watcher)->refreshes(), 0u);

  displays_->set({left_});
  cycle(**watcher);
  EXPECT_EQ((*watcher)->refreshes(), 1u);
  EXPECT_EQ(events(1).size(), 1u);

  // A new primary or a move that keeps the keys' order is no change.
  displays_->set({monitor("L", 10, 10, 1920, 1080)}, left_);
  cycle(**watcher);
  // The key is still L@1920x1080 although the display moved by 10 pixels, and the count stays at
  // 1.
  EXPECT_EQ((*watcher)->refreshes(), 1u);

  displays_->set({right_, left_});
  cycle(**watcher);
  EXPECT_EQ((*watcher)->refreshes(), 2u);
  // The same keys in another order are a change.
  displays_->set({monitor("R", -2560, 0, 2560, 1440), left_});
  cycle(**watcher);
  // At x = -2560 the right display sorts first, so the keys change from L, R to R, L.
  EXPECT_EQ((*watcher)->refreshes(), 3u);
  // The events were not cleared, so this is the total: one for each of the three refreshes.
  EXPECT_EQ(events(3).size(), 3u);
  watcher->reset();
}

TEST_F(Watcher, AMainThreadThatDoesNotAnswerSkipsTheCycle) {
  displays_->set({left_});
  auto watcher = ScreenWatcher::start(app(), clock_);
  ASSERT_TRUE(watcher);
  // The main thread turns no task: the reply never comes and the 2 s wait
  // runs out in virtual time.
  ASSERT_TRUE(clock_.virtual_clock().wait_for_waiters(1));
  // Taken while the watcher sleeps between cycles. The number of waiters is 1 both in that sleep
  // and in the wait for the reply, so the count of waits begun is what tells them apart.
  const uint64_t sleeping = clock_.virtual_clock().waits_begun();
  clock_.virtual_clock().advance(kScreenWatchPeriod);
  // The second advance may come only after the wait for the reply has begun, or it would not run
  // that wait out.
  ASSERT_TRUE(clock_.virtual_clock().wait_for_waits_begun(sleeping + 1));
  clock_.virtual_clock().advance(kScreenWatchPeriod);
  // Waited for without turning the main loop, which would answer.
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while ((*watcher)->cycles() < 1 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ((*watcher)->cycles(), 1u);
  // A cycle without an answer counts as a cycle but not as a refresh.
  EXPECT_EQ((*watcher)->refreshes(), 0u);
  // The next cycle, answered, finds the change.
  cycle(**watcher);
  // The skipped cycle must not store any keys as seen, or this one would find no difference and
  // the page would never hear of the display.
  EXPECT_EQ((*watcher)->refreshes(), 1u);
  watcher->reset();
}

}  // namespace
}  // namespace velmor::app
