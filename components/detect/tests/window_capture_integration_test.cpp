// Window capture on the test display: the fixture window found by its
// process, its title and bounds, its picture before and after it changes,
// and its change sample following every drawing into it.
#include <gtest/gtest.h>

#include <chrono>

#include "detect/window_capture.hpp"
#include "support/meeting_window_process.hpp"
#include "support/recording_client.hpp"
#include "util/testing/eventually.hpp"

// Last: Xlib's macros (None, Status) clash with the program's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

namespace velmor::detect {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using testing::MeetingWindowProcess;

// The fixture's window once the window manager lists it.
std::optional<WindowHandle> window_of(WindowCapture& capture, uint32_t pid) {
  std::optional<WindowHandle> found;
  eventually(
      [&] {
        if (auto windows = capture.list_windows()) {
          for (WindowHandle w : *windows) {
            if (capture.window_pid(w) == pid) {
              found = w;
              break;
            }
          }
        }
        return found.has_value();
      },
      10s, 50ms);
  return found;
}

// The colour at the middle of the window's picture.
std::array<uint8_t, 3> middle_colour(const RgbaImage& picture) {
  const size_t i = (size_t{picture.height / 2} * picture.width + picture.width / 2) * 4;
  return {picture.pixels[i], picture.pixels[i + 1], picture.pixels[i + 2]};
}

// Captures until the middle shows `colour` or 10 s have passed.
bool shows(WindowCapture& capture, WindowHandle w, std::array<uint8_t, 3> colour) {
  return eventually(
      [&] {
        auto picture = capture.capture_window(w);
        return picture && middle_colour(*picture) == colour;
      },
      10s, 50ms);
}

TEST(X11WindowCapture, FindsTheWindowOfAProcessAndCapturesWhatItShows) {
  auto capture = open_x11_window_capture();
  ASSERT_TRUE(capture) << capture.error().text;
  MeetingWindowProcess window(
      VELMOR_MEETING_WINDOW, {"--title", "Weekly sync", "--colour", "ff0000", "--size", "500x300"});
  ASSERT_TRUE(window.ready());
  auto w = window_of(**capture, window.pid());
  ASSERT_TRUE(w);

  auto title = (*capture)->window_title(*w);
  ASSERT_TRUE(title) << title.error().text;
  EXPECT_EQ(*title, "Weekly sync");
  EXPECT_FALSE((*capture)->is_minimised(*w));
  auto bounds = (*capture)->frame_bounds(*w);
  ASSERT_TRUE(bounds);
  // The frame adds to the client's 500 x 300.
  EXPECT_GE(bounds->right - bounds->left, 500);
  EXPECT_GE(bounds->bottom - bounds->top, 300);

  ASSERT_TRUE(shows(**capture, *w, {255, 0, 0}));
  auto picture = (*capture)->capture_window(*w);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 500u);
  EXPECT_EQ(picture->height, 300u);

  ASSERT_TRUE(window.send("colour 0000ff"));
  EXPECT_TRUE(shows(**capture, *w, {0, 0, 255}));
  ASSERT_TRUE(window.send("title Weekly sync (2)"));
  // The window's answer can arrive before the X server has the new name.
  std::string renamed;
  eventually(
      [&] {
        renamed = (*capture)->window_title(*w).value_or("");
        return renamed == "Weekly sync (2)";
      },
      5s, 20ms);
  EXPECT_EQ(renamed, "Weekly sync (2)");
}

// The number a window gives as its process's (_NET_WM_PID), read as any
// client reads it.
std::optional<uint32_t> number_the_window_gives(WindowHandle w) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<uint32_t> pid;
  if (XGetWindowProperty(display, w, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && format == 32 && count == 1) {
    pid = uint32_t(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  XCloseDisplay(display);
  return pid;
}

// A program in a pid namespace of its own (a Flatpak or any other sandbox)
// writes its number there into its window; the window is still its
// process's here, as the X server knows its client.
TEST(X11WindowCapture, AWindowOfAProgramInAPidNamespaceOfItsOwnIsItsProcesssHere) {
  const auto launcher = testing::own_pid_namespace();
  if (!launcher) GTEST_SKIP() << "this machine allows no pid namespace of our own";
  auto capture = open_x11_window_capture();
  ASSERT_TRUE(capture) << capture.error().text;
  const std::string title = "Sandboxed " + std::to_string(::getpid());
  MeetingWindowProcess window(VELMOR_MEETING_WINDOW, {"--title", title}, *launcher);
  ASSERT_TRUE(window.ready());
  const uint32_t program = window.program_pid();
  ASSERT_NE(program, 0u);

  std::optional<WindowHandle> w;
  eventually(
      [&] {
        const auto windows = (*capture)->list_windows();
        for (WindowHandle listed : windows.value_or(std::vector<WindowHandle>{})) {
          if ((*capture)->window_title(listed).value_or("") == title) w = listed;
        }
        return w.has_value();
      },
      10s, 50ms);
  ASSERT_TRUE(w) << "the window manager never listed the window";
  const auto given = number_the_window_gives(*w);
  ASSERT_TRUE(given);
  ASSERT_NE(*given, program) << "the window gives its number in its own namespace";
  EXPECT_EQ((*capture)->window_pid(*w), program) << "the window gives " << *given;
}

TEST(X11WindowCapture, AWindowCoveredByAFullScreenOneIsCapturedWhole) {
  auto capture = open_x11_window_capture();
  ASSERT_TRUE(capture) << capture.error().text;
  MeetingWindowProcess below(VELMOR_MEETING_WINDOW, {"--colour", "ff0000", "--size", "400x300"});
  ASSERT_TRUE(below.ready());
  auto w = window_of(**capture, below.pid());
  ASSERT_TRUE(w);
  ASSERT_TRUE(shows(**capture, *w, {255, 0, 0}));
  MeetingWindowProcess above(VELMOR_MEETING_WINDOW, {"--colour", "00ff00", "--fullscreen"});
  ASSERT_TRUE(above.ready());
  auto cover = window_of(**capture, above.pid());
  ASSERT_TRUE(cover);
  ASSERT_TRUE(shows(**capture, *cover, {0, 255, 0}));
  // The covering window is in front: first in the list.
  auto listed = (*capture)->list_windows();
  ASSERT_TRUE(listed);
  ASSERT_FALSE(listed->empty());
  EXPECT_EQ(listed->front(), *cover);

  ASSERT_TRUE(below.send("colour 0000ff"));  // repainted while covered
  EXPECT_TRUE(shows(**capture, *w, {0, 0, 255}));
}

// Draws into a window from a connection of its own, as another program
// would, and waits until the server has drawn.
class Painter {
 public:
  explicit Painter(WindowHandle window) : display_(XOpenDisplay(nullptr)), window_(window) {
    if (display_) gc_ = XCreateGC(display_, window_, 0, nullptr);
  }
  ~Painter() {
    if (!display_) return;
    XFreeGC(display_, gc_);
    XCloseDisplay(display_);
  }
  bool ready() const { return display_ != nullptr; }
  void fill(uint32_t rgb, int x, int y, unsigned w, unsigned h) {
    XSetForeground(display_, gc_, rgb);
    XFillRectangle(display_, window_, gc_, x, y, w, h);
    XSync(display_, False);
  }

 private:
  Display* display_;
  Window window_;
  GC gc_ = nullptr;
};

// The colour of the sample's middle pixel.
std::array<uint8_t, 3> middle_colour(const Sample& sample) {
  const size_t i = (size_t{SAMPLE_HEIGHT / 2} * SAMPLE_WIDTH + SAMPLE_WIDTH / 2) * 3;
  return {sample[i], sample[i + 1], sample[i + 2]};
}

TEST(X11WindowCapture, TheSampleFollowsEveryDrawingIntoTheWindowAtTheNextCapture) {
  auto capture = open_x11_window_capture();
  ASSERT_TRUE(capture) << capture.error().text;
  MeetingWindowProcess window(VELMOR_MEETING_WINDOW, {"--colour", "ff0000", "--size", "400x300"});
  ASSERT_TRUE(window.ready());
  auto w = window_of(**capture, window.pid());
  ASSERT_TRUE(w);
  ASSERT_TRUE(shows(**capture, *w, {255, 0, 0}));
  // Past the first reads, which redirect the window; and past as many
  // samples as may be answered without a read.
  for (int i = 0; i < 25; ++i) {
    auto sample = (*capture)->capture_sample(*w);
    ASSERT_TRUE(sample) << sample.error().text;
    EXPECT_EQ(middle_colour(*sample), (std::array<uint8_t, 3>{255, 0, 0})) << i;
  }
  Painter painter(*w);
  ASSERT_TRUE(painter.ready());
  // Each drawing is seen by the very next capture: a colour in the middle,
  // the same again, a corner too small for the middle but not for the sample.
  struct Step {
    uint32_t rgb;
    int x, y;
    unsigned width, height;
    std::array<uint8_t, 3> middle;
    bool changes;
  };
  for (const Step& step : {Step{0x0000ff, 100, 75, 200, 150, {0, 0, 255}, true},
                           Step{0x0000ff, 100, 75, 200, 150, {0, 0, 255}, false},
                           Step{0x00ff00, 150, 100, 100, 100, {0, 255, 0}, true},
                           Step{0xffffff, 0, 0, 40, 40, {0, 255, 0}, true}}) {
    const auto before = (*capture)->capture_sample(*w);
    ASSERT_TRUE(before) << before.error().text;
    painter.fill(step.rgb, step.x, step.y, step.width, step.height);
    auto sample = (*capture)->capture_sample(*w);
    ASSERT_TRUE(sample) << sample.error().text;
    EXPECT_EQ(middle_colour(*sample), step.middle) << std::hex << step.rgb;
    auto picture = (*capture)->capture_window(*w);
    ASSERT_TRUE(picture) << picture.error().text;
    EXPECT_EQ(*sample, to_rgb8_image(*picture)) << std::hex << step.rgb;
    EXPECT_EQ((*capture)->last_picture().value_or(RgbaImage{}), *picture) << std::hex << step.rgb;
    EXPECT_EQ(*sample != *before, step.changes) << std::hex << step.rgb;
  }
}

// The colour at the picture's bottom right corner.
std::array<uint8_t, 3> corner_colour(const RgbaImage& picture) {
  const size_t i = (size_t{picture.height - 1} * picture.width + picture.width - 1) * 4;
  return {picture.pixels[i], picture.pixels[i + 1], picture.pixels[i + 2]};
}

TEST(X11WindowCapture, AWindowReachingPastTheScreensEdgeIsCapturedWhole) {
  auto capture = open_x11_window_capture();
  ASSERT_TRUE(capture) << capture.error().text;
  MeetingWindowProcess window(VELMOR_MEETING_WINDOW, {"--colour", "ff0000", "--size", "800x600"});
  ASSERT_TRUE(window.ready());
  auto w = window_of(**capture, window.pid());
  ASSERT_TRUE(w);
  // Its bottom right part off the 1920 x 1080 screen, before it is first
  // captured: the screen cannot give that part.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  XMoveWindow(display, *w, 1501, 720);
  XSync(display, False);
  XCloseDisplay(display);
  ASSERT_TRUE(eventually(
      [&] {
        auto bounds = (*capture)->frame_bounds(*w);
        return bounds && bounds->right > 1920 && bounds->bottom > 1080;
      },
      10s, 20ms));

  std::optional<RgbaImage> picture;
  eventually(
      [&] {
        auto read = (*capture)->capture_window(*w);
        if (read) picture = std::move(*read);
        return read && corner_colour(*picture) == std::array<uint8_t, 3>{255, 0, 0};
      },
      10s, 50ms);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 800u);
  EXPECT_EQ(picture->height, 600u);
  EXPECT_EQ(corner_colour(*picture), (std::array<uint8_t, 3>{255, 0, 0}));
  auto sample = (*capture)->capture_sample(*w);
  ASSERT_TRUE(sample) << sample.error().text;
  EXPECT_EQ(*sample, to_rgb8_image(*picture));
}

TEST(X11WindowCapture, AWindowThatIsGoneFailsWithAText) {
  auto capture = open_x11_window_capture();
  ASSERT_TRUE(capture) << capture.error().text;
  std::optional<WindowHandle> w;
  {
    MeetingWindowProcess window(VELMOR_MEETING_WINDOW, {"--colour", "00ff00"});
    ASSERT_TRUE(window.ready());
    w = window_of(**capture, window.pid());
    ASSERT_TRUE(w);
    ASSERT_TRUE(shows(**capture, *w, {0, 255, 0}));  // redirected now
    // And watched for drawing.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE((*capture)->capture_sample(*w));
  }
  // The process has ended: every question about its window fails quietly.
  auto picture = (*capture)->capture_window(*w);
  ASSERT_FALSE(picture);
  EXPECT_NE(picture.error().text.find(std::to_string(*w)), std::string::npos);
  auto sample = (*capture)->capture_sample(*w);
  ASSERT_FALSE(sample);
  EXPECT_NE(sample.error().text.find(std::to_string(*w)), std::string::npos);
  EXPECT_FALSE((*capture)->last_picture());
  EXPECT_FALSE((*capture)->window_title(*w));
  EXPECT_FALSE((*capture)->frame_bounds(*w));
  EXPECT_FALSE((*capture)->window_pid(*w));
  EXPECT_TRUE((*capture)->list_windows());
}

}  // namespace
}  // namespace velmor::detect
