// What the notification UI thread needs of the window system: windows that
// never take the focus, placed in the work area, painted from a Cairo
// drawing, and the pointer, key and loss events that concern them. The
// program runs on X11 (src/linux/); tests run on a scripted fake.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "popup.hpp"

namespace velmor::notification {

struct WorkArea {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const WorkArea&) const = default;
};

// Used when the work area cannot be read.
inline constexpr WorkArea kFallbackWorkArea{0, 0, 1920, 1080};

struct BackendEvent {
  enum class Kind {
    Redraw,        // the window must be drawn again
    PointerMoved,  // the pointer is over the window at (x, y), also when it just entered
    PointerLeft,   // the pointer left the window
    ButtonDown,    // a button went down at (x, y) (relative to `window`)
    ButtonUp,      // a button went up at (x, y) (relative to `window`)
    KeyDown,       // a key while the options menu holds the keyboard
    WindowLost,    // the window was destroyed by someone else or an error hit it
    DisplayLost,   // the connection to the display is gone: every window with it
  };
  enum class KeyName { Escape, Up, Down, Return, Other };

  Kind kind = Kind::Redraw;
  WindowId window = 0;
  int32_t x = 0, y = 0;
  unsigned button = 0;  // 1 left, 3 right
  KeyName key = KeyName::Other;
  std::string detail;  // WindowLost, DisplayLost: what happened
};

class PopupBackend {
 public:
  virtual ~PopupBackend() = default;

  virtual std::optional<WorkArea> work_area() = 0;
  // Dots per inch of the display's text (96 when unset).
  virtual int dpi() = 0;

  // A pop-up window that never takes the focus, slightly translucent, with
  // round corners, above other windows; created hidden. Nothing when it
  // cannot be created.
  virtual std::optional<WindowId> create_window(int32_t x, int32_t y, int32_t width,
                                                int32_t height) = 0;
  // Shows the window without giving it the focus.
  virtual void show_window(WindowId window) = 0;
  virtual void move_window(WindowId window, int32_t x, int32_t y, int32_t width,
                           int32_t height) = 0;
  virtual void destroy_window(WindowId window) = 0;
  // Draws the window's picture off-screen and puts it on the window in one
  // step. The off-screen picture is kept: when only `part` changed since the
  // last paint, `draw` is asked for that part alone (its flag is false) and
  // only that part is put on the window; a new picture is always drawn whole.
  virtual void paint(WindowId window, int32_t width, int32_t height,
                     const std::function<void(cairo_t*, bool whole)>& draw,
                     std::optional<Rect> part = std::nullopt) = 0;

  // The options menu: a window like the pop-ups, shown at once, that holds
  // the pointer and keyboard while it is open, so a click elsewhere or
  // Escape reaches it.
  virtual std::optional<WindowId> create_menu_window(int32_t x, int32_t y, int32_t width,
                                                     int32_t height) = 0;
  // Where the pointer is, in screen coordinates.
  virtual std::optional<std::pair<int32_t, int32_t>> pointer_position() = 0;

  // What the UI thread polls for window-system events (-1: nothing to poll).
  virtual int connection_fd() = 0;
  // The next event that has already arrived, without waiting.
  virtual std::optional<BackendEvent> next_event() = 0;
  // Sends what is buffered to the display.
  virtual void flush() = 0;
};

// The X11 backend on the display named by $DISPLAY (or `display_name`).
std::unique_ptr<PopupBackend> x11_popup_backend(std::optional<std::string> display_name = {});

}  // namespace velmor::notification
