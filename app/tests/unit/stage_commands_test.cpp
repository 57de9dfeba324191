// The stage page commands on scripted displays and windows: the page rules,
// the window they open, close and set aside, and what they record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/stage/screens.hpp"
#include "app/stage/stage_commands.hpp"
#include "unit/stage_fixture.hpp"

namespace velmor::app {
namespace {

using framework::Json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::monitor;

// Runs the stage commands in the headless application and compares the answer text, the operations
// the scripted windows logged, the records in Stages and the events the page received. Two table
// tests come first and need no application: one for the page address rules, one for the strip's
// geometry. The command tests share two displays, with the main window on the left one, and that
// placement decides whether an opened stage window takes the focus. Since the window log and the
// event log grow through a test, they are cleared just before the step whose effects are checked
// in full.
const std::string kStage = "https://app.velmor.localhost/events/e1/stage";

TEST(StagePage, OnlyTheStagePagesOfThePlatform) {
  // Stands in for the process environment, so the platform address in these cases does not depend
  // on where the tests run. The trailing slash of the base must not hinder the match.
  const auto env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "VELMOR_URL") return "https://app.velmor.localhost/";
    return std::nullopt;
  };
  // Scheme, host and port must equal the platform's: 443 counts as the https default and the host
  // ignores case, while 8443 and plain http are refused. The path keeps its case and must end in
  // /stage, with query and fragment left out of the comparison. An address without scheme and host
  // fails earlier, as a bad url.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://app.velmor.localhost/events/x/stage", "ok"},
      {"https://app.velmor.localhost/events/stage", "ok"},  // the slash shared
      {"https://app.velmor.localhost:443/events/x/stage?a=1#b", "ok"},
      {"https://APP.velmor.localhost/events/x/stage", "ok"},
      {"https://app.velmor.localhost/events/x/stage/", "not an LED page"},
      {"https://app.velmor.localhost/Events/x/stage", "not an LED page"},
      {"https://app.velmor.localhost/events/x/Stage", "not an LED page"},
      {"https://app.velmor.localhost/event/x/stage", "not an LED page"},
      {"http://app.velmor.localhost/events/x/stage", "not an LED page"},
      {"https://app.velmor.localhost:8443/events/x/stage", "not an LED page"},
      {"https://evil.localhost/events/x/stage", "not an LED page"},
      {"/events/x/stage", "bad url"},
      {"", "bad url"},
  };
  for (const auto& [url, want] : cases) {
    auto r = check_stage_page(url, env);
    EXPECT_EQ(r ? "ok" : r.error().text, want) << url;
  }
}

TEST(StageAside, TheStripSitsAtTheBottomRightOfItsDisplay) {
  struct Case {
    Monitor m;
    double x, y;
  };
  // The strip is 460 by 110 logical pixels, 20 from the right edge and 30 from the bottom. Display
  // b has scale 2, so its physical 1920 and 2560x1440 become 960 and 1280x720, which puts the
  // strip at 960 + 1280 - 480 = 1760 and 720 - 140 = 580. Display c checks that a negative origin
  // is added, giving -480 and 784.
  const std::vector<Case> cases = {
      {monitor("a", 0, 0, 1920, 1080), 1920 - 460 - 20, 1080 - 110 - 30},
      {monitor("b", 1920, 0, 2560, 1440, 2.0), 960 + 1280 - 480, 720 - 140},
      {monitor("c", -1280, -100, 1280, 1024), -1280 + 1280 - 480, -100 + 1024 - 140},
  };
  for (const auto& c : cases) {
    auto [at, size] = aside_strip(c.m);
    EXPECT_EQ(at, (framework::LogicalPosition{c.x, c.y})) << *c.m.name;
    EXPECT_EQ(size, (framework::LogicalSize{460, 110}));
  }
}

class StageCommands : public testing::StageFixture {
 protected:
  // The base goes first because it builds the application. The displays and windows set afterwards
  // are still seen, as the application shares these same objects.
  void SetUp() override {
    StageFixture::SetUp();
    displays_->set({left_, right_}, left_);
    windows_->add("main", std::nullopt, left_);
  }
  // Returns a copy made under the lock, which is released when the statement ends, so a test can
  // run further commands while it holds the result.
  std::map<std::string, StageRecord> recorded() {
    return *app().state<Stages>().stage_windows.lock();
  }
  std::set<std::string> aside() { return *app().state<Stages>().aside_labels.lock(); }

  const Monitor left_ = monitor("L", 0, 0, 1920, 1080);
  // At scale 2 this display covers 1280x720 logical pixels from x = 960. Keys and the screen list
  // use the physical 2560x1440, window positions and sizes the logical values.
  const Monitor right_ = monitor("R", 1920, 0, 2560, 1440, 2.0);
};

TEST_F(StageCommands, OpenBuildsTheWindowOnItsDisplayAndTellsThePage) {
  EXPECT_EQ(run("app_stage_open", {{"key", "R@2560x1440"}, {"url", kStage}}), "ok null");
  const auto w = windows_->state("stage-R-2560x1440");
  // Must stop the test on failure, because the options are dereferenced from here on.
  ASSERT_TRUE(w.options);
  EXPECT_EQ(w.options->title, "Velmor LED");
  EXPECT_EQ(w.options->url.value, kStage);
  EXPECT_EQ(w.options->url.kind, framework::WebviewUrl::Kind::Remote);
  EXPECT_EQ(w.options->inner_size, (framework::LogicalSize{1280, 720}));
  EXPECT_EQ(w.options->position, (framework::LogicalPosition{960, 0}));
  EXPECT_FALSE(w.options->focused);
  EXPECT_THAT(*w.options->user_agent, ::testing::EndsWith("VelmorDesktop/0.7.5"));
  EXPECT_TRUE(w.fullscreen);
  EXPECT_FALSE(w.focused);  // the main window is on the other display
  EXPECT_EQ(recorded(),
            (std::map<std::string, StageRecord>{{"stage-R-2560x1440", {"R@2560x1440", kStage}}}));
  EXPECT_EQ(keep_awake_->starts, 1);
  // Waits for one event to arrive; the size check below then shows that no second one had come by
  // then.
  auto sent = events(1);
  ASSERT_EQ(sent.size(), 1u);
  // The list sent to the page already shows the display as in use, so the window has to be
  // recorded before the list is built.
  EXPECT_THAT(sent[0], ::testing::HasSubstr(R"("key":"R@2560x1440","name":"R","width":2560,)"
                                            R"("height":1440,"primary":false,"console":false,)"
                                            R"("showing":true)"));
}

TEST_F(StageCommands, OpeningOnTheMainWindowsDisplayFocusesTheStage) {
  EXPECT_EQ(run("app_stage_open", {{"key", "L@1920x1080"}, {"url", kStage}}), "ok null");
  // The stage would otherwise lie over the main window without the focus. Compare the test above,
  // where the main window is on the other display and the stage stays unfocused.
  EXPECT_TRUE(windows_->state("stage-L-1920x1080").focused);
}

TEST_F(StageCommands, OpeningAgainReplacesWithoutReloadingTheSamePage) {
  ASSERT_EQ(run("app_stage_open", {{"key", "L@1920x1080"}, {"url", kStage}}), "ok null");
  // The same page, also written another way.
  for (const std::string& same :
       {kStage, std::string("https://app.velmor.localhost:443/events/e1/stage"),
        std::string("HTTPS://App.Velmor.localhost/events/e1/stage")}) {
    // Setting the window aside first gives the next open something to undo: the strip's size, its
    // place on top and its aside label.
    ASSERT_EQ(run("app_stage_aside", {{"key", "L@1920x1080"}}), "ok null");
    windows_->clear();
    ASSERT_EQ(run("app_stage_open", {{"key", "L@1920x1080"}, {"url", same}}), "ok null");
    // No navigate appears here, which is the point: a reload would interrupt the page on show.
    // Fullscreen is left before the move and the resize, and entered again once the window is
    // shown in its place.
    EXPECT_THAT(windows_->operations(),
                ElementsAre("stage-L-1920x1080: fullscreen off", "stage-L-1920x1080: not on top",
                            "stage-L-1920x1080: move 0,0", "stage-L-1920x1080: size 1920,1080",
                            "stage-L-1920x1080: show", "stage-L-1920x1080: fullscreen on",
                            "stage-L-1920x1080: focus"))
        << same;
    EXPECT_THAT(aside(), IsEmpty());
  }

  const std::string other = "https://app.velmor.localhost/events/e2/stage";
  windows_->clear();
  ASSERT_EQ(run("app_stage_open", {{"key", "L@1920x1080"}, {"url", other}}), "ok null");
  // A different page is loaded in the existing window, ahead of any placing, and the record
  // follows it, so the next open compares with the new address.
  EXPECT_EQ(windows_->operations().front(), "stage-L-1920x1080: navigate " + other);
  EXPECT_EQ(recorded().at("stage-L-1920x1080").url, other);
  EXPECT_EQ(keep_awake_->starts, 1);  // one process for as long as a window is open
}

TEST_F(StageCommands, OpenRefusals) {
  EXPECT_EQ(run("app_stage_open", {{"key", "X@1x1"}, {"url", kStage}}), "err no such screen");
  EXPECT_EQ(
      run("app_stage_open", {{"key", "L@1920x1080"}, {"url", "https://app.velmor.localhost/"}}),
      "err not an LED page");
  EXPECT_EQ(run("app_stage_open", {{"key", "L@1920x1080"}, {"url", "stage"}}), "err bad url");
  windows_->fail_builds("the window cannot be built");
  EXPECT_EQ(run("app_stage_open", {{"key", "L@1920x1080"}, {"url", kStage}}),
            "err the window cannot be built");
  // The display failure is reported although building windows was made to fail too: the screen has
  // to be found before a window is built for it.
  displays_->fail_with("the display's monitors cannot be read");
  EXPECT_EQ(run("app_stage_open", {{"key", "L@1920x1080"}, {"url", kStage}}),
            "err the display's monitors cannot be read");
  // Checked once for all five refusals above: none may leave a window operation, a record, an
  // event or a keep-awake process behind.
  EXPECT_THAT(windows_->operations(), IsEmpty());
  EXPECT_THAT(recorded(), IsEmpty());
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_EQ(keep_awake_->starts, 0);
}

TEST_F(StageCommands, TwoDisplaysWhoseKeysShareALabelGetTwoWindows) {
  // The space and the hyphen both end up as a hyphen, so both keys lead to stage-A-B-800x600 and
  // the second window needs the suffix -2.
  displays_->set({monitor("A B", 0, 0, 800, 600), monitor("A-B", 800, 0, 800, 600)});
  ASSERT_EQ(run("app_stage_open", {{"key", "A B@800x600"}, {"url", kStage}}), "ok null");
  ASSERT_EQ(run("app_stage_open", {{"key", "A-B@800x600"}, {"url", kStage}}), "ok null");
  EXPECT_EQ(recorded(),
            (std::map<std::string, StageRecord>{{"stage-A-B-800x600", {"A B@800x600", kStage}},
                                                {"stage-A-B-800x600-2", {"A-B@800x600", kStage}}}));
  EXPECT_EQ(windows_->state("stage-A-B-800x600-2").position, (framework::LogicalPosition{800, 0}));
  // The window to close is found by its recorded key. Going by the plain label would destroy the
  // other display's window.
  ASSERT_EQ(run("app_stage_close", {{"key", "A-B@800x600"}}), "ok null");
  EXPECT_TRUE(windows_->exists("stage-A-B-800x600"));
  EXPECT_FALSE(windows_->exists("stage-A-B-800x600-2"));
}

TEST_F(StageCommands, CloseDestroysForgetsAndStopsKeepAwakeWithTheLastWindow) {
  ASSERT_EQ(run("app_stage_open", {{"key", "L@1920x1080"}, {"url", kStage}}), "ok null");
  ASSERT_EQ(run("app_stage_open", {{"key", "R@2560x1440"}, {"url", kStage}}), "ok null");
  ASSERT_EQ(run("app_stage_aside", {{"key", "R@2560x1440"}}), "ok null");
  clear_events();
  EXPECT_EQ(run("app_stage_close", {{"key", "R@2560x1440"}}), "ok null");
  EXPECT_FALSE(windows_->exists("stage-R-2560x1440"));
  // An aside label left behind would outlive its window, and a later window with that label would
  // be taken for one set aside.
  EXPECT_THAT(aside(), IsEmpty());
  // The left display's window is still recorded, so the display must be kept awake.
  EXPECT_EQ(keep_awake_->stops, 0);
  EXPECT_EQ(run("app_stage_close", {{"key", "L@1920x1080"}}), "ok null");
  EXPECT_THAT(recorded(), IsEmpty());
  EXPECT_EQ(keep_awake_->stops, 1);
  // One event for each of the two closes; the second list shows no display in use.
  auto sent = events(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_THAT(sent[1], ::testing::Not(::testing::HasSubstr(R"("showing":true)")));

  // A key that was never opened: no error, and the page hears of it.
  clear_events();
  EXPECT_EQ(run("app_stage_close", {{"key", "nothing@1x1"}}), "ok null");
  EXPECT_EQ(events(1).size(), 1u);
}

TEST_F(StageCommands, AsideMakesTheStripAndGivesTheMainWindowTheFocus) {
  // The display exists but has no stage window yet, so the error is about the window. At the end
  // of this test the window exists but its display is gone, and the error is about the screen.
  EXPECT_EQ(run("app_stage_aside", {{"key", "R@2560x1440"}}), "err no such LED window");
  ASSERT_EQ(run("app_stage_open", {{"key", "R@2560x1440"}, {"url", kStage}}), "ok null");
  windows_->clear();
  EXPECT_EQ(run("app_stage_aside", {{"key", "R@2560x1440"}}), "ok null");
  // The bounds are those of the strip on a scale 2 display: 960 + 1280 - 480 = 1760 and 720 - 140
  // = 580. Fullscreen has to end before they can take effect, and the focus goes to the main
  // window last.
  EXPECT_THAT(windows_->operations(),
              ElementsAre("stage-R-2560x1440: fullscreen off",
                          "stage-R-2560x1440: bounds 1760,580 460,110 from bottom-right",
                          "stage-R-2560x1440: on top", "main: focus"));
  EXPECT_EQ(aside(), (std::set<std::string>{"stage-R-2560x1440"}));

  displays_->set({left_});
  EXPECT_EQ(run("app_stage_aside", {{"key", "R@2560x1440"}}), "err no such screen");
}

TEST_F(StageCommands, ScreensAnswerTheListAsJson) {
  // The main window is on the left display, hence its console flag. With no stage window recorded,
  // neither display is showing.
  EXPECT_EQ(run("app_stage_screens"),
            R"(ok [{"key":"L@1920x1080","name":"L","width":1920,"height":1080,"primary":true,)"
            R"("console":true,"showing":false},{"key":"R@2560x1440","name":"R","width":2560,)"
            R"("height":1440,"primary":false,"console":false,"showing":false}])");
}

}  // namespace
}  // namespace velmor::app
