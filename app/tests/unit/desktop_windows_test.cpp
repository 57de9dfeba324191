// The shareable list and the feed's pictures over window capture, on a
// scripted window system: what the program's own windows, frame bounds and
// picture sizes become.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/stage/shareable_windows.hpp"
#include "app/stage/stage_feed.hpp"
#include "support/scripted_windows.hpp"

namespace velmor::app {
namespace {

using detect::FrameBounds;
using detect::testing::ScriptedDisplay;
using detect::testing::ScriptedWindow;
using detect::testing::ScriptedWindowCapture;
using detect::testing::solid_picture;
using ::testing::ElementsAre;

// The capture shares the display with the test, so windows added or removed later, or a failure
// set later, show up in the next call. The unique_ptr to the base is spelled out so that it
// converts to the Result.
Result<std::unique_ptr<detect::WindowCapture>> capture_of(std::shared_ptr<ScriptedDisplay> d) {
  return std::unique_ptr<detect::WindowCapture>(std::make_unique<ScriptedWindowCapture>(d));
}

ScriptedWindow window(std::optional<uint32_t> pid, FrameBounds bounds, std::string title = "t") {
  ScriptedWindow w;
  w.pid = pid;
  w.bounds = bounds;
  w.title = std::move(title);
  return w;
}

TEST(DesktopWindows, OwnWindowsAreLeftOutAndFramesGiveTheSize) {
  auto display = std::make_shared<ScriptedDisplay>();
  // The real id of the test process, since that is what marks a window as the program's own.
  const auto own = static_cast<uint32_t>(::getpid());
  display->add(1, window(own, {0, 0, 800, 600}));
  // The bounds are edges, not a size: the width is 630 - (-10) = 640 and the height 500 - 20 =
  // 480. The negative left edge stands for a window partly off the screen.
  display->add(2, window(12345, {-10, 20, 630, 500}, "notes"));
  display->add(3, window(std::nullopt, {0, 0, 800, 600}));
  auto windows = top_level_windows_of(capture_of(display));
  // Window 3 has no process id, so it cannot be matched to this program and stays in the list.
  EXPECT_THAT(*windows->list(), ElementsAre(2, 3));
  auto size = windows->frame_size(2);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 640u);
  EXPECT_EQ(size->height, 480u);
  EXPECT_EQ(windows->title(2), "notes");
  // No process: no name, so the window is not offered.
  EXPECT_EQ(windows->app_name(3), "");
  EXPECT_EQ(windows->app_name(2), "");  // no such process on this machine

  display->list_failure = "the window manager does not list its windows";
  EXPECT_EQ(windows->list().error().text, "the window manager does not list its windows");
  // Building the list from a failed capture does not fail by itself; the error comes out when the
  // windows are listed.
  auto unopened = top_level_windows_of(fail(std::string("the display cannot be opened")));
  EXPECT_EQ(unopened->list().error().text, "the display cannot be opened");
}

TEST(DesktopWindows, PicturesAreSampledAndSentAtMost1600Wide) {
  struct Case {
    uint32_t width, height, sent_width, sent_height;
  };
  // Only the width is limited, and the height follows in proportion, rounded down: 2000 by 1001
  // gives 1001 * 1600 / 2000 = 800.8, sent as 800. A picture 1600 wide and 5000 high goes out
  // unchanged, and a small one is not enlarged.
  for (const Case& c : std::vector<Case>{{1920, 1080, 1600, 900},
                                         {2000, 1001, 1600, 800},
                                         {2048, 1152, 1600, 900},
                                         {1600, 5000, 1600, 5000},
                                         {320, 200, 320, 200}}) {
    auto display = std::make_shared<ScriptedDisplay>();
    ScriptedWindow w;
    w.picture = solid_picture(c.width, c.height, 200, 30, 30);
    display->add(9, w);
    auto frames = frames_of(capture_of(display));
    auto sample = frames->capture(9);
    ASSERT_TRUE(sample);
    // The sample keeps the full captured size; the shrinking shows only in what encode_last()
    // returns.
    EXPECT_EQ(*sample, detect::to_rgb8_image(solid_picture(c.width, c.height, 200, 30, 30)));
    auto jpeg = frames->encode_last();
    ASSERT_TRUE(jpeg) << jpeg.error().text;
    EXPECT_EQ(jpeg->width, c.sent_width) << c.width << "x" << c.height;
    EXPECT_EQ(jpeg->height, c.sent_height) << c.width << "x" << c.height;
    // Every JPEG stream starts with the bytes FF D8.
    EXPECT_THAT(std::vector<uint8_t>(jpeg->jpeg.begin(), jpeg->jpeg.begin() + 2),
                ElementsAre(0xFF, 0xD8));
  }
}

TEST(DesktopWindows, ACaptureThatFailsAndAnEmptyPictureSendNothing) {
  auto display = std::make_shared<ScriptedDisplay>();
  ScriptedWindow w;
  w.picture = detect::RgbaImage{};
  display->add(9, w);
  auto frames = frames_of(capture_of(display));
  // encode_last() works on the picture kept by the last capture(), so the order of these calls
  // matters: first with none kept, then with an empty one.
  EXPECT_FALSE(frames->encode_last());  // nothing captured yet
  ASSERT_TRUE(frames->capture(9));
  EXPECT_FALSE(frames->encode_last());  // a side of 0 cannot be encoded
  // Once the window is gone its capture fails, while listing the windows still succeeds and gives
  // an empty list.
  display->remove(9);
  EXPECT_FALSE(frames->capture(9));
  EXPECT_THAT(*frames->window_ids(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace velmor::app
