// The displays attached to the machine, as the stage windows use them: each
// with its name, position and size in physical pixels, its scale factor, and
// which one is the primary display. The program reads them from XRandR; a
// test registers its own list as a managed state of the application.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/window.hpp"
#include "util/result.hpp"

namespace velmor::app {

using framework::Monitor;

// Two monitors are the same display when their position and size are equal;
// names are not compared.
bool same_display(const Monitor& a, const Monitor& b);

class Displays {
 public:
  static constexpr std::string_view kRegistryName = "velmor_desktop::stage::Displays";
  virtual ~Displays() = default;

  // The attached monitors in the window system's order; fails when they
  // cannot be read.
  virtual Result<std::vector<Monitor>> monitors() = 0;
  // The primary monitor, when one is set and can be read.
  virtual std::optional<Monitor> primary() = 0;
  // The monitor holding the mouse pointer, when that can be read.
  virtual std::optional<Monitor> pointer_monitor() = 0;
};

// The monitor a window meant for the primary display goes to: the primary
// one; without one (a display with no primary set), the one holding the
// pointer, else the first. Nothing when no monitor can be read.
std::optional<Monitor> primary_or_fallback(Displays& displays);

// The monitors of the X display the program runs on (XRandR 1.5 monitors:
// the names given to them, or their outputs' names); the scale factor is
// the windowing toolkit's.
std::shared_ptr<Displays> xrandr_displays(const framework::AppHandle& app);

// The displays of `app`: the managed Displays when one is registered, else
// XRandR's (registered on first use).
std::shared_ptr<Displays> displays(const framework::AppHandle& app);

}  // namespace velmor::app
