// Drawing a pop-up. What a pop-up shows at an instant (its PaintView) is
// worked out first, so a tick that would draw the same picture draws nothing;
// the picture is then drawn with Cairo and Pango.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "popup.hpp"

namespace velmor::notification {

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kBackground{245, 245, 247};
inline constexpr Rgb kTitleText{26, 26, 26};
inline constexpr Rgb kBodyText{102, 102, 102};
inline constexpr Rgb kRedButton{196, 43, 28};
inline constexpr Rgb kRedButtonText{255, 255, 255};
inline constexpr Rgb kAmberButton{245, 194, 92};
inline constexpr Rgb kAmberButtonText{26, 26, 26};
inline constexpr Rgb kProgressBar{102, 153, 230};
inline constexpr Rgb kCloseDisc{255, 255, 255};
inline constexpr Rgb kCloseCross{60, 60, 60};

struct PaintView {
  PopupLayout layout;
  bool icon = false;
  std::string title;
  std::string body;
  bool body_wrapped = false;  // the expanded view's lines
  std::optional<std::string> primary_label;
  bool primary_red = false;
  bool show_less = false;
  std::optional<std::string> secondary_caption;
  std::optional<std::string> secondary_label;
  std::optional<int32_t> progress_width;
  bool close_box = false;
  int dpi = 96;
  bool operator==(const PaintView&) const = default;
};

// What the pop-up shows at `now` (monotonic) and `unix_seconds` (wall clock)
// on a display of `dpi`.
PaintView paint_view(const NotificationWindow& window, Instant now, int64_t unix_seconds, int dpi);

// Draws the whole client area.
void paint_notification(cairo_t* cr, const PaintView& view, const PopupIcon* icon);
// Whether `next` differs from `shown` in the progress bar alone.
bool only_progress_changed(const PaintView& shown, const PaintView& next);
// Draws the progress bar's rectangle alone (over a picture of the same
// pop-up).
void paint_progress(cairo_t* cr, const PaintView& view);

// Text placement.
enum TextFlags : unsigned {
  kSingleLine = 1,
  kEllipsis = 2,
  kVCenter = 4,
  kHCenter = 8,
  kWordWrap = 16,
};
enum class FontRole { Title, Body, Button };

// The options menu: one row per entry, the entry under the pointer
// highlighted.
struct MenuView {
  std::vector<std::string> items;
  std::optional<size_t> highlighted;
  int dpi = 96;
  bool operator==(const MenuView&) const = default;
};
// The menu's entries: the options, then "Create New Note...".
std::vector<std::string> menu_items(const std::vector<std::string>& options);
inline constexpr int32_t kMenuItemHeight = 24;
inline constexpr int32_t kMenuPadding = 4;
// The menu's size for its entries.
std::pair<int32_t, int32_t> menu_size(const MenuView& view);
// The entry at a point of the menu, if any.
std::optional<size_t> menu_item_at(const MenuView& view, int32_t x, int32_t y);
void paint_options_menu(cairo_t* cr, const MenuView& view);

// The font size in pixels of a role at `dpi` (below 97 counts as 96).
int font_pixels(FontRole role, int dpi);

}  // namespace velmor::notification
