// The test display as the tests see it through a connection of their own:
// the pop-up windows, pictures of the screen, and the pointer and keyboard
// driven through XTest. Kept apart from the tests: the X11 headers define
// macros that clash with the program's own names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace velmor::notification::testing {

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct ScreenWindow {
  unsigned long id = 0;
  ScreenRect rect;
};

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows top to bottom

  struct Pixel {
    uint8_t r, g, b;
    bool operator==(const Pixel&) const = default;
  };
  Pixel at(int x, int y) const;
  // Pixels of the rectangle whose green value is below `level`: text and
  // icons on the light background.
  int dark_pixels(int x, int y, int width, int height, int level = 180) const;
  // Width of the run of `colour` that starts at (x, y).
  int run_of(int x, int y, Pixel colour) const;
  bool save_png(const std::string& path) const;
};

class TestScreen {
 public:
  // Connects to $DISPLAY, or to `display` when given.
  explicit TestScreen(std::optional<std::string> display = {});
  ~TestScreen();
  TestScreen(const TestScreen&) = delete;
  TestScreen& operator=(const TestScreen&) = delete;

  bool connected() const { return display_ != nullptr; }
  // _NET_WORKAREA of the first desktop, if set.
  std::optional<ScreenRect> work_area();
  // The shown windows of the pop-up class with this instance name
  // ("notification" or "options-menu"), top to bottom.
  std::vector<ScreenWindow> windows(const std::string& instance = "notification");
  Picture capture(const ScreenRect& area);
  void move_pointer(int x, int y);
  void click(int x, int y, unsigned button = 1);
  void press_key(const std::string& keysym_name);
  // Destroys a window of another client, as a window manager might.
  void destroy(unsigned long window);

 private:
  ::_XDisplay* display_ = nullptr;
};

}  // namespace velmor::notification::testing
