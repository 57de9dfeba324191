// Finding a program's window on the X display and reading its pixels, for
// tests that look at what the program shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmor::app::testing {

struct Capture {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows top to bottom

  // Pixels darker than `luma` (0..255).
  size_t count_darker_than(int luma) const;
  // Distinct colours (each channel reduced to 5 bits).
  size_t distinct_colours() const;
  // Writes a PNG; answers whether it could.
  bool save_png(const std::string& path) const;
};

// The client window of process `pid` whose title is `title`, captured, or
// nothing when there is none (yet).
std::optional<Capture> capture_window_of(int pid, const std::string& title);

// The whole screen, captured.
std::optional<Capture> capture_screen();

// A managed window as the window manager shows it: its content on the
// screen, the frame around it (_NET_FRAME_EXTENTS) and the actions the
// window manager offers for it (_NET_WM_ALLOWED_ACTIONS), by name.
struct FramedWindow {
  int x = 0, y = 0;  // the content's top-left corner on the screen
  unsigned width = 0, height = 0;
  long left = 0, right = 0, top = 0, bottom = 0;
  std::vector<std::string> allowed_actions;

  long frame_left() const { return x - left; }
  long frame_top() const { return y - top; }
  long frame_right() const { return x + static_cast<long>(width) + right; }
  long frame_bottom() const { return y + static_cast<long>(height) + bottom; }
};

// The viewable client window of process `pid` titled `title`, or nothing.
std::optional<FramedWindow> framed_window_of(int pid, const std::string& title);

}  // namespace velmor::app::testing
