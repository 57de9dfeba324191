// A pop-up's icon: a 32-bit image surface owned by the pop-up and released
// with it.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace velmor::notification {

class PopupIcon {
 public:
  // Takes the reference the caller holds.
  explicit PopupIcon(cairo_surface_t* surface) : surface_(surface) {}
  PopupIcon(PopupIcon&& o) noexcept : surface_(std::exchange(o.surface_, nullptr)) {}
  PopupIcon& operator=(PopupIcon&& o) noexcept {
    std::swap(surface_, o.surface_);
    return *this;
  }
  PopupIcon(const PopupIcon&) = delete;
  PopupIcon& operator=(const PopupIcon&) = delete;
  ~PopupIcon() {
    if (surface_) cairo_surface_destroy(surface_);
  }

  cairo_surface_t* surface() const { return surface_; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }

 private:
  cairo_surface_t* surface_;
};

// An icon from straight-alpha RGBA pixels (rows top to bottom). A buffer
// shorter than width x height x 4 fills what it holds and leaves the rest
// transparent. Nothing for a size cairo cannot hold.
std::optional<PopupIcon> icon_from_rgba(int width, int height, std::string_view rgba);

// Draws the icon stretched over the rectangle.
void draw_icon_scaled(cairo_t* cr, const PopupIcon& icon, double x, double y, double width,
                      double height);

// The base drawn at 32 x 32 with the badge over its lower right part
// (17 x 17 at 15, 15).
std::optional<PopupIcon> compose_badged_icon(const PopupIcon& base, const PopupIcon& badge);

}  // namespace velmor::notification
