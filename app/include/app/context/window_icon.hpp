// The default window icon: the program's own icon at the system's large-icon
// size, as RGBA pixels for windows created without an icon of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "util/result.hpp"

namespace velmor::app::context {

struct WindowIcon {
  std::vector<std::uint8_t> rgba;  // red, green, blue, alpha; rows top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Reads the icon's mask bitmap: width x height x 4 bytes, a pixel whose first
// byte is 0 is opaque. Nothing when the mask cannot be read.
using MaskReader = std::function<std::optional<std::vector<std::uint8_t>>()>;

// One loaded icon as the platform hands it over: its colour bitmap (blue,
// green, red, alpha; rows top to bottom) and a reader for its mask.
struct IconBitmaps {
  std::vector<std::uint8_t> color;
  MaskReader read_mask;
};

// Where the program's icon comes from.
class IconSource {
 public:
  virtual ~IconSource() = default;
  // The system's large-icon size; below 1 when unknown.
  virtual int icon_width() = 0;
  virtual int icon_height() = 0;
  // The program's icon at exactly width x height; nothing when the program
  // has no icon or it cannot be read. A monochrome icon has an empty colour
  // bitmap.
  virtual std::optional<IconBitmaps> load(int width, int height) = 0;
};

// The colour bitmap turned into RGBA. An image whose alpha bytes are all 0
// takes its transparency from the mask (black: opaque, else transparent);
// otherwise the mask is not read. Fails when the mask is needed and unreadable.
Result<std::vector<std::uint8_t>> icon_bitmaps_to_rgba(std::vector<std::uint8_t> color,
                                                       const MaskReader& read_mask);

// The default window icon, or nothing when it cannot be loaded (no message).
std::optional<WindowIcon> load_default_window_icon(IconSource& source);

// The program's own icon, embedded in the executable when it is built.
std::unique_ptr<IconSource> make_embedded_icon_source();

}  // namespace velmor::app::context
