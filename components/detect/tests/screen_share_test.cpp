#include "detect/screen_share.hpp"

#include <gtest/gtest.h>

#include "support/scripted_windows.hpp"

namespace velmor::detect {
namespace {

using testing::ScriptedDisplay;
using testing::ScriptedWindow;
using testing::ScriptedWindowCapture;
using testing::solid_picture;

class ScriptedScanner final : public MeetingWindowScanner {
 public:
  std::vector<MeetingWindow> windows;
  std::vector<MeetingWindow> scan_meeting_windows() override { return windows; }
};

MeetingWindow meeting(uint32_t pid, bool validated, bool sharing,
                      std::optional<std::string> title = "Zoom Meeting") {
  MeetingWindow w;
  w.app_id = "us.zoom.xos";
  w.app_name = "zoom";
  w.pid = pid;
  w.validated = validated;
  w.sharing = sharing;
  w.window_title = std::move(title);
  w.accessible = true;
  w.family = MeetingFamily::Zoom;
  w.kind = MeetingWindowKind::MeetingApp;
  return w;
}

constexpr uint32_t kPid = 10;
constexpr WindowHandle kWindow = 0x500;

class ScreenShare : public ::testing::Test {
 protected:
  void SetUp() override {
    display_->add(kWindow, {kPid, "Zoom Meeting", false, FrameBounds{0, 0, 640, 360},
                            solid_picture(640, 360, 200, 0, 0)});
    scanner_.windows = {meeting(kPid, true, true)};
  }

  Result<ShareCapture> capture(bool reset = false) {
    return capture_meeting_window(sampler_, reset, scanner_, windows_);
  }
  // "sharing" with or without a picture, "none", or the error text.
  std::string outcome(bool reset = false) {
    auto r = capture(reset);
    if (!r) return "error: " + r.error().text;
    if (r->status != "sharing") return r->status;
    return r->jpeg ? "picture" : "sharing";
  }
  void show(uint8_t r, uint8_t g, uint8_t b, WindowHandle w = kWindow, uint32_t width = 640,
            uint32_t height = 360) {
    display_->set_picture(w, solid_picture(width, height, r, g, b));
  }

 public:
  std::shared_ptr<ScriptedDisplay> display_ = std::make_shared<ScriptedDisplay>();
  ScriptedWindowCapture windows_{display_};
  ScriptedScanner scanner_;
  Sampler sampler_;
};

TEST_F(ScreenShare, APictureIsHandedOverOnceItSettledAndOnlyOnce) {
  EXPECT_EQ(outcome(), "sharing");  // no previous sample yet
  auto second = capture();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, "sharing");
  EXPECT_EQ(second->app, "zoom");
  ASSERT_TRUE(second->jpeg);
  EXPECT_EQ(second->width, 640u);
  EXPECT_EQ(second->height, 360u);
  EXPECT_EQ(outcome(), "sharing");  // already handed over

  show(0, 0, 200);
  EXPECT_EQ(outcome(), "sharing");  // moving
  EXPECT_EQ(outcome(), "picture");  // settled and new
  show(200, 0, 0);
  EXPECT_EQ(outcome(), "sharing");
  EXPECT_EQ(outcome(), "sharing");  // settled, but handed over before
}

TEST_F(ScreenShare, AScreenThatKeepsMovingIsNeverHandedOver) {
  for (uint8_t shade : {0, 60, 120, 180, 240}) {
    show(shade, shade, shade);
    EXPECT_EQ(outcome(), "sharing") << int(shade);
  }
}

TEST_F(ScreenShare, ResetForgetsTheWindowTheSampleAndTheHistory) {
  EXPECT_EQ(outcome(), "sharing");
  EXPECT_EQ(outcome(), "picture");
  EXPECT_EQ(outcome(true), "sharing");  // judged afresh: no previous sample
  EXPECT_EQ(outcome(), "picture");      // the same picture is new again
}

TEST_F(ScreenShare, AValidatedWindowWithoutSharingEndsTheFollowing) {
  EXPECT_EQ(outcome(), "sharing");
  scanner_.windows = {meeting(kPid, true, false)};
  EXPECT_EQ(outcome(), "none");
  EXPECT_FALSE(sampler_.lock()->target);
  scanner_.windows = {meeting(kPid, true, true)};
  EXPECT_EQ(outcome(), "sharing");  // afresh: the first capture hands nothing over
  EXPECT_EQ(outcome(), "picture");
}

TEST_F(ScreenShare, AFollowedWindowIsCapturedOnWhileTheScanCannotReadItsProcess) {
  EXPECT_EQ(outcome(), "sharing");
  scanner_.windows = {meeting(kPid, false, false)};  // its tree could not be read
  EXPECT_EQ(outcome(), "picture");
  scanner_.windows = {};
  EXPECT_EQ(outcome(), "sharing");
}

TEST_F(ScreenShare, NothingSharedAnswersNoneAndDropsTheLastSample) {
  scanner_.windows = {meeting(kPid, true, false)};
  auto none = capture();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (ShareCapture{"none", std::nullopt, std::nullopt, 0, 0}));
  EXPECT_EQ(display_->captures, 0);
}

TEST_F(ScreenShare, FailuresForgetTheWindowAndKeepTheHistory) {
  struct Case {
    const char* what;
    std::function<void(ScreenShare&)> arrange;
    std::string error;
  } cases[] = {
      {"the window list cannot be read",
       [](ScreenShare& t) { t.display_->list_failure = "no window manager"; }, "no window manager"},
      {"every window minimised",
       [](ScreenShare& t) { t.display_->find(kWindow)->minimised = true; },
       "meeting window not found"},
      {"the capture fails",
       [](ScreenShare& t) { t.display_->set_picture(kWindow, fail("window 1280 is not shown")); },
       "window 1280 is not shown"},
  };
  for (const auto& c : cases) {
    SetUp();
    sampler_.lock()->history.push_back(Sample(SAMPLE_BYTES, 7));
    EXPECT_EQ(outcome(), "sharing") << c.what;
    c.arrange(*this);
    scanner_.windows = {};  // the followed window stays the target
    EXPECT_EQ(outcome(), "error: " + c.error) << c.what;
    auto state = sampler_.lock();
    EXPECT_FALSE(state->target) << c.what;
    EXPECT_FALSE(state->last_sample) << c.what;
    EXPECT_EQ(state->history.size(), 1u) << c.what;
    state.unlock();
    EXPECT_EQ(outcome(), "none") << c.what << ": the window was forgotten";
    display_ = std::make_shared<ScriptedDisplay>();
    windows_ = ScriptedWindowCapture(display_);
    *sampler_.lock() = SamplerState{};
  }
}

TEST_F(ScreenShare, AProcessIdBeyondSigned32BitsIsRefused) {
  scanner_.windows = {meeting(0x80000000u, true, true)};
  EXPECT_EQ(outcome(), "error: invalid meeting process id");
  EXPECT_FALSE(sampler_.lock()->target);
}

TEST_F(ScreenShare, AMeetingProgramThatEndedEndsTheFollowing) {
  EXPECT_EQ(outcome(), "sharing");
  scanner_.windows = {};
  display_->remove(kWindow);  // the program and its windows are gone
  EXPECT_EQ(outcome(), "none");
  EXPECT_FALSE(sampler_.lock()->target);
  EXPECT_EQ(outcome(), "none");
}

TEST_F(ScreenShare, APoisonedSamplerAnswersItsErrorAndIsLeftAlone) {
  EXPECT_EQ(outcome(), "sharing");
  sampler_.poison();
  EXPECT_EQ(outcome(), "error: poisoned lock: another task failed inside");
  EXPECT_TRUE(sampler_.lock()->last_sample);
}

TEST_F(ScreenShare, TheWindowWithTheMeetingTitleWinsThenTheLargestThenTheLater) {
  struct Case {
    const char* what;
    std::vector<std::pair<WindowHandle, ScriptedWindow>> windows;
    uint32_t captured_width;
  } cases[] = {
      {"a small window with the title beats a large one without",
       {{1,
         {kPid, " Zoom Meeting ", false, FrameBounds{0, 0, 300, 200},
          solid_picture(300, 200, 1, 1, 1)}},
        {2,
         {kPid, "Chat", false, FrameBounds{0, 0, 1900, 1000}, solid_picture(1900, 1000, 1, 1, 1)}}},
       300},
      {"equal areas without the title: the later window",
       {{1, {kPid, "A", false, FrameBounds{0, 0, 500, 400}, solid_picture(500, 400, 1, 1, 1)}},
        {2, {kPid, "B", false, FrameBounds{10, 10, 410, 510}, solid_picture(400, 500, 1, 1, 1)}}},
       400},
      {"unreadable bounds lose to known ones",
       {{1, {kPid, "A", false, FrameBounds{0, 0, 20, 20}, solid_picture(20, 20, 1, 1, 1)}},
        {2, {kPid, "B", false, std::nullopt, solid_picture(700, 400, 1, 1, 1)}}},
       20},
      {"a minimised window is no candidate",
       {{1,
         {kPid, "Zoom Meeting", true, FrameBounds{0, 0, 900, 900},
          solid_picture(900, 900, 1, 1, 1)}},
        {2, {kPid, "Chat", false, FrameBounds{0, 0, 50, 50}, solid_picture(50, 50, 1, 1, 1)}},
        {3,
         {kPid + 1, "Zoom Meeting", false, FrameBounds{0, 0, 800, 800},
          solid_picture(800, 800, 1, 1, 1)}}},
       50},
  };
  for (const auto& c : cases) {
    display_ = std::make_shared<ScriptedDisplay>();
    for (const auto& [handle, window] : c.windows) display_->add(handle, window);
    windows_ = ScriptedWindowCapture(display_);
    *sampler_.lock() = SamplerState{};
    EXPECT_EQ(outcome(), "sharing") << c.what;
    auto answer = capture();
    ASSERT_TRUE(answer && answer->jpeg) << c.what;
    EXPECT_EQ(answer->width, c.captured_width) << c.what;
  }
}

TEST(ChangeTests, SettledWithinTwoPercentOfTheWholeSample) {
  const Sample base(SAMPLE_BYTES, 100);
  Sample near = base, far = base;
  for (size_t i = 0; i < SAMPLE_BYTES; ++i) {
    near[i] = 105;  // 5 / 255 < 0.02
    far[i] = 106;   // 6 / 255 > 0.02
  }
  EXPECT_FALSE(sample_changed(base, near));
  EXPECT_TRUE(sample_changed(base, far));
  EXPECT_TRUE(sample_changed(std::nullopt, base));
  EXPECT_TRUE(sample_changed(Sample{}, base));
  EXPECT_TRUE(sample_changed(Sample(10, 100), base));
}

// Sets every channel of the pixels for which `where(x, y)` holds.
Sample painted(uint8_t base, uint8_t value, const std::function<bool(uint32_t, uint32_t)>& where) {
  Sample s(SAMPLE_BYTES, base);
  for (uint32_t y = 0; y < SAMPLE_HEIGHT; ++y) {
    for (uint32_t x = 0; x < SAMPLE_WIDTH; ++x) {
      if (where(x, y)) std::fill_n(&s[(size_t{y} * SAMPLE_WIDTH + x) * 3], 3, value);
    }
  }
  return s;
}

TEST(ChangeTests, NoveltyLooksAtTheInnerRegionBySumAndByChangedPixels) {
  const Sample base(SAMPLE_BYTES, 100);
  const auto border = [](uint32_t x, uint32_t y) { return x < 8 || x > 55 || y < 4 || y > 31; };
  const auto inner = [](uint32_t x, uint32_t y) { return x >= 8 && x <= 55 && y >= 4 && y <= 31; };
  // 53 inner pixels (just under 4 %) changed strongly: the same picture;
  // 54 (4 %): another.
  const auto first_n = [](int n) {
    return [n](uint32_t x, uint32_t y) {
      return y >= 4 && y <= 31 && x >= 8 && x <= 55 && int((y - 4) * 48 + (x - 8)) < n;
    };
  };
  struct Case {
    const char* what;
    Sample other;
    bool same;
  } cases[] = {
      {"identical", base, true},
      {"the border alone changed", painted(100, 255, border), true},
      {"31 in every inner channel (sum ratio 0.12)", painted(100, 131, inner), false},
      {"5 in every inner channel", painted(100, 105, inner), true},
      {"53 inner pixels by 32", painted(100, 132, first_n(53)), true},
      {"54 inner pixels by 32", painted(100, 132, first_n(54)), false},
      {"54 inner pixels by 31", painted(100, 131, first_n(54)), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_picture(base, c.other), c.same) << c.what;
    EXPECT_EQ(is_new_picture({c.other}, base), !c.same) << c.what;
  }
  EXPECT_TRUE(is_new_picture({Sample(12, 100)}, base)) << "entries of another length are skipped";
}

TEST_F(ScreenShare, TheHistoryKeepsTheLast200PicturesHandedOver) {
  // 201 distinct pictures, each handed over after it settled.
  auto shade = [](int i) {
    return std::array<uint8_t, 3>{uint8_t(i % 6 * 50), uint8_t(i / 6 % 6 * 50),
                                  uint8_t(i / 36 * 50)};
  };
  for (int i = 0; i < 201; ++i) {
    const auto c = shade(i);
    show(c[0], c[1], c[2]);
    EXPECT_EQ(outcome(), "sharing") << i;
    EXPECT_EQ(outcome(), "picture") << i;
  }
  EXPECT_EQ(sampler_.lock()->history.size(), SAMPLER_HISTORY_MAX);
  // The first picture was forgotten; handing it over again forgets the
  // second, and the third is still known.
  const auto first = shade(0), second = shade(2);
  show(first[0], first[1], first[2]);
  EXPECT_EQ(outcome(), "sharing");
  EXPECT_EQ(outcome(), "picture");
  show(second[0], second[1], second[2]);
  EXPECT_EQ(outcome(), "sharing");
  EXPECT_EQ(outcome(), "sharing");
}

TEST_F(ScreenShare, AnEncoderFailureIsAnsweredAndThePictureNotRecordedAsHandedOver) {
  display_->set_picture(kWindow, RgbaImage{1, 70000, std::vector<uint8_t>(70000 * 4, 9)});
  EXPECT_EQ(outcome(), "sharing");
  EXPECT_EQ(outcome().rfind("error: cannot encode", 0), 0u);
  auto state = sampler_.lock();
  EXPECT_TRUE(state->last_sample);
  EXPECT_TRUE(state->history.empty());
}

}  // namespace
}  // namespace velmor::detect
