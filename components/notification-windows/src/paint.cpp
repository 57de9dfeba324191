/*
 * Turns a pop-up's state into a PaintView of plain values and draws that view with Cairo and
 * Pango. paint_view is where both clocks are read in, so the drawing functions need no time and
 * two views can be compared to see whether a repaint is due. The options menu works alike:
 * menu_size measures the entries, and both the hit test and the drawing take their geometry from
 * it, so they agree on where a row lies. Text goes through TextPainter, which borrows fonts cached
 * per thread and must not outlive the cairo_t it was given.
 */
#include "paint.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace velmor::notification {

namespace {

// The pop-ups' boxes were laid out for a UI font about as wide as Arial.
// Desktops commonly default to wider fonts (DejaVu Sans is about a seventh
// wider), which would cut texts that fit there; Liberation Sans has Arial's
// widths. Without it the desktop's font is used, and fontconfig falls back to
// a font that has the glyphs (a CJK font for Japanese or Chinese text).
constexpr const char* kUiFontFamily = "Liberation Sans, sans-serif";
constexpr const char* kCreateNewNote = "Create New Note...";

// Overflow is possible upward when b is negative and downward otherwise, so the sign of b picks
// the limit. A hugely negative start time thus stays negative instead of wrapping to a far future
// one, and the callers clamp it to 0.
int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return out;
}

// Rounding up keeps the count at 1 until the time has really run out: 4.2 s reads 5, exactly 4 s
// reads 4, and zero or less reads 0.
uint64_t ceil_seconds(Duration d) {
  const int64_t ns = std::max<int64_t>(d.count(), 0);
  return static_cast<uint64_t>(ns / 1'000'000'000) + (ns % 1'000'000'000 != 0 ? 1 : 0);
}

// Builds the expanded body in a fixed order: event details, extra lines, then the start time.
// request.body is a fallback for when none of these gave a line; a request with a start time
// always gives one.
std::string body_lines(const NotificationRequest& request, int64_t unix_seconds) {
  std::vector<std::string> lines;
  if (request.details) {
    lines.push_back("What: " + request.details->what);
    if (request.details->invitee_time_zone) {
      lines.push_back("Invitee Time Zone: " + *request.details->invitee_time_zone);
    }
    if (request.details->where) lines.push_back("Where: " + *request.details->where);
  }
  if (request.lines) {
    for (const auto& line : *request.lines) {
      // An empty detail counts as none, so no stray brackets appear. Detail "10:30" with text
      // "Standup" gives "10:30 (Standup)".
      if (line.detail && !line.detail->empty()) {
        lines.push_back(*line.detail + " (" + line.text + ")");
      } else {
        lines.push_back(line.text);
      }
    }
  }
  if (request.start_time) {
    const int64_t s = std::max<int64_t>(saturating_sub(*request.start_time, unix_seconds), 0);
    if (s > 0) {
      // Seconds are padded to two digits and minutes are not carried into hours: 125 s gives
      // "2:05", 3700 s gives "61:40".
      const int64_t sec = s % 60;
      lines.push_back("Begins in " + std::to_string(s / 60) + ":" + (sec < 10 ? "0" : "") +
                      std::to_string(sec));
    } else {
      lines.push_back("Started");
    }
  }
  if (lines.empty()) return request.body;
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// The compact view has room for one line, so the first match wins: a start time, then the stop
// card, then the request's own body.
std::string compact_body(const NotificationWindow& window, Instant now, int64_t unix_seconds) {
  const NotificationRequest& request = window.request;
  if (request.start_time) {
    const int64_t s = std::max<int64_t>(saturating_sub(*request.start_time, unix_seconds), 0);
    if (s == 0) return "Started";
    // Partial minutes round up: 61 s reads as 2 minutes, 60 s and 1 s both as 1.
    const int64_t minutes = std::max<int64_t>(s / 60 + (s % 60 != 0 ? 1 : 0), 1);
    if (minutes == 1) return "Starting in 1 minute";
    return "Starting in " + std::to_string(minutes) + " minutes";
  }
  // The stop card has no flag of its own; it is recognised by its label, red button and running
  // length. Changing the "Stop" label where requests are made would turn this text back into
  // request.body.
  const bool stop_card = request.primary_label && *request.primary_label == "Stop" &&
                         request.primary_red && request.timeout && request.timeout->count() != 0 &&
                         window.countdown.remaining;
  if (stop_card) {
    // The text changes once a second at most while counting down, so the paints in between can
    // differ in the bar alone.
    return "Brenlow will stop listening in " +
           std::to_string(ceil_seconds(countdown_left(window.countdown, now))) + " seconds.";
  }
  return request.body;
}

void set_rgb(cairo_t* cr, Rgb c) {
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

void fill_rect(cairo_t* cr, double x, double y, double w, double h, Rgb c) {
  set_rgb(cr, c);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

// A rectangle with rounded corners of `radius`, drawn from (x, y) to
// (x + w, y + h).
void fill_rounded(cairo_t* cr, double x, double y, double w, double h, double radius, Rgb c) {
  // Capped at half the shorter side, so that arcs of neighbouring corners cannot overlap in a
  // small box.
  radius = std::min({radius, w / 2, h / 2});
  // Without a new sub-path, cairo_arc would first draw a line from whatever point the path last
  // ended at.
  cairo_new_sub_path(cr);
  // Clockwise from the top right corner (y grows downwards). Cairo joins each arc to the end of
  // the previous one with a straight line, which makes the sides.
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  set_rgb(cr, c);
  cairo_fill(cr);
}

struct FontDescDeleter {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
using FontDesc = std::unique_ptr<PangoFontDescription, FontDescDeleter>;

FontDesc make_font(FontRole role, int dpi) {
  FontDesc desc(pango_font_description_new());
  pango_font_description_set_family(desc.get(), kUiFontFamily);
  pango_font_description_set_weight(
      desc.get(), role == FontRole::Body ? PANGO_WEIGHT_NORMAL : PANGO_WEIGHT_SEMIBOLD);
  // An absolute size is in device units, so the pixels from font_pixels hold whatever resolution
  // the Pango context has.
  pango_font_description_set_absolute_size(desc.get(), font_pixels(role, dpi) * PANGO_SCALE);
  return desc;
}

// The text context and fonts of the painting thread, kept between paints:
// making them anew costs more than the rest of a paint, twenty times a
// second per pop-up.
struct TextFonts {
  // Holds one reference, given back in the destructor.
  PangoContext* context = nullptr;
  // The dpi the fonts were made for; starting at 0 makes the first real dpi build them.
  int dpi = 0;
  // Indexed by the value of FontRole: a new role needs a larger array and a place in the loop of
  // for_dpi.
  FontDesc fonts[3];

  TextFonts() {
    context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t* options = cairo_font_options_create();
    // Grey smoothing, not subpixel smoothing, so glyph edges carry no colour fringes.
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
  }
  ~TextFonts() { g_object_unref(context); }
  TextFonts(const TextFonts&) = delete;
  TextFonts& operator=(const TextFonts&) = delete;

  // Each thread has its own set, so no lock is needed. A change of dpi replaces the fonts in place
  // and keeps the context. Painters of different dpi must therefore not be alive together on one
  // thread: the later one would swap the fonts under the earlier.
  static TextFonts& for_dpi(int dpi) {
    thread_local TextFonts fonts;
    if (fonts.dpi != dpi) {
      fonts.dpi = dpi;
      for (auto role : {FontRole::Title, FontRole::Body, FontRole::Button}) {
        fonts.fonts[static_cast<int>(role)] = make_font(role, dpi);
      }
    }
    return fonts;
  }
};

// Text drawing into one paint's picture.
class TextPainter {
 public:
  TextPainter(cairo_t* cr, int dpi) : cr_(cr), fonts_(TextFonts::for_dpi(dpi)) {
    // The context is shared between paints, so it is matched to this cairo_t's transformation and
    // target before any layout is made from it.
    pango_cairo_update_context(cr, fonts_.context);
  }
  TextPainter(const TextPainter&) = delete;
  TextPainter& operator=(const TextPainter&) = delete;

  // Text starts at the top of the box unless it is centred, and whatever sticks out of the box is
  // clipped.
  void draw(const Rect& r, const std::string& text, unsigned flags, FontRole role, Rgb colour) {
    PangoLayout* layout = make_layout(text, flags, role, r.w);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    double y = r.y;
    // A line taller than its box (fonts with tall line spacing, such as the
    // CJK ones) is centred on it, so its glyphs stay inside.
    if ((flags & kVCenter) || ((flags & kSingleLine) && height > r.h)) {
      // A 22-pixel line in a 16-pixel box starts 3 pixels above it, losing the same amount at top
      // and bottom.
      y = r.y + (r.h - height) / 2.0;
    }
    // Clips intersect, so without the save and restore the next text would be limited to this box
    // as well.
    cairo_save(cr_);
    cairo_rectangle(cr_, r.x, r.y, r.w, r.h);
    cairo_clip(cr_);
    set_rgb(cr_, colour);
    cairo_move_to(cr_, r.x, y);
    pango_cairo_show_layout(cr_, layout);
    cairo_restore(cr_);
    g_object_unref(layout);
  }

  // Whole pixels, rounded up, so a box of this width holds the text.
  int width_of(const std::string& text, FontRole role) {
    // A width of -1 leaves the layout unbounded, so the text's natural width is measured.
    PangoLayout* layout = make_layout(text, kSingleLine, role, -1);
    int width = 0, height = 0;
    pango_layout_get_size(layout, &width, &height);
    g_object_unref(layout);
    // Pango counts 1024 units to a pixel: 2049 units become 3 pixels.
    return (width + PANGO_SCALE - 1) / PANGO_SCALE;
  }

 private:
  // The caller owns the returned layout and must unref it.
  PangoLayout* make_layout(const std::string& text, unsigned flags, FontRole role, int width) {
    PangoLayout* layout = pango_layout_new(fonts_.context);
    pango_layout_set_font_description(layout, fonts_.fonts[static_cast<int>(role)].get());
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    // In this mode a newline in the text shows as a symbol instead of starting a second line.
    if (flags & kSingleLine) pango_layout_set_single_paragraph_mode(layout, TRUE);
    // Ellipsis, centring and wrapping have no effect without a width. Text with none of these
    // flags, such as "Show less", gets no width, so it cannot wrap and is cut by the clip in draw.
    if (width > 0 && (flags & (kEllipsis | kHCenter | kWordWrap))) {
      pango_layout_set_width(layout, width * PANGO_SCALE);
    }
    if (flags & kEllipsis) pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    if (flags & kWordWrap) pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    if (flags & kHCenter) pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    return layout;
  }

  // Borrowed for the length of one paint.
  cairo_t* cr_;
  TextFonts& fonts_;
};

void draw_close_box(cairo_t* cr, const Rect& r) {
  // For the 18-pixel close box at (4, 4) this is a disc of radius 9, and the cross starts 5 pixels
  // in, at (9, 9).
  fill_rounded(cr, r.x, r.y, r.w + 1, r.h + 1, (r.w & ~1) / 2.0, kCloseDisc);
  // Two one-pixel diagonals, eight pixels each.
  const int x0 = r.x + (r.w - 8) / 2;
  const int y0 = r.y + (r.h - 8) / 2;
  set_rgb(cr, kCloseCross);
  for (int i = 0; i < 8; ++i) {
    cairo_rectangle(cr, x0 + i, y0 + i, 1, 1);
    cairo_rectangle(cr, x0 + 7 - i, y0 + i, 1, 1);
  }
  cairo_fill(cr);
}

}  // namespace

// Integer division rounds down: body text at 120 dpi is 11 * 120 / 96 = 13 pixels, a title at 144
// dpi is 21.
int font_pixels(FontRole role, int dpi) {
  const int d = dpi < 97 ? 96 : dpi;
  switch (role) {
    case FontRole::Title:
      return 14 * d / 96;
    case FontRole::Body:
      return 11 * d / 96;
    case FontRole::Button:
      return 12 * d / 96;
  }
  return 11;
}

PaintView paint_view(const NotificationWindow& window, Instant now, int64_t unix_seconds, int dpi) {
  const NotificationRequest& request = window.request;
  const PopupLayout& layout = window.layout;
  PaintView view;
  view.layout = layout;
  view.dpi = dpi;
  // Needs both a picture and a place for it. The view holds just this flag; the picture itself is
  // passed to paint_notification separately and takes no part in comparing views.
  view.icon = window.icon.has_value() && layout.icon.has_value();
  view.title = window.expanded && request.details && !request.details->what.empty()
                   ? request.details->what
                   : request.title;
  if (window.expanded) {
    view.body = body_lines(request, unix_seconds);
    view.body_wrapped = true;
  } else {
    view.body = compact_body(window, now, unix_seconds);
  }
  if (layout.primary) {
    const bool has_options = request.options && !request.options->empty();
    // In the compact view a click on this button opens the options menu
    // (PopupColumn::on_button_up), so it is labelled for that and stays amber even if the request
    // asks for red.
    if (has_options && !window.expanded) {
      view.primary_label = "Options";
    } else {
      view.primary_label = request.primary_label.value_or(has_options ? "Accept" : "Open Brenlow");
      view.primary_red = request.primary_red;
    }
  }
  view.show_less = layout.show_less.has_value();
  if (layout.secondary && request.secondary) {
    view.secondary_caption = request.secondary->caption;
    view.secondary_label = request.secondary->label;
  }
  if (layout.progress && window.countdown.remaining) {
    const double total = std::chrono::duration<double>(window.countdown.total).count();
    const double left =
        std::chrono::duration<double>(countdown_left(window.countdown, now)).count();
    // With 2.5 s left of 10 s, a 336-pixel bar is 84 pixels wide. A total of zero gives an empty
    // bar rather than a division by zero.
    const double fraction = total > 0 ? std::min(left / total, 1.0) : 0.0;
    const auto width = static_cast<int32_t>(std::lround(fraction * layout.progress->w));
    // A bar that rounds to no pixels is left absent, so "nothing to fill" has a single form when
    // views are compared.
    if (width >= 1) view.progress_width = width;
  }
  view.close_box = window.hovered;
  return view;
}

// Later steps draw over earlier ones. The background has to come first, as the cairo_t may still
// hold the previous picture, and the close box last, as it overlaps the icon's top left corner.
void paint_notification(cairo_t* cr, const PaintView& view, const PopupIcon* icon) {
  const PopupLayout& layout = view.layout;
  fill_rect(cr, 0, 0, layout.width, layout.height, kBackground);
  if (view.icon && icon && layout.icon) {
    const Rect& r = *layout.icon;
    draw_icon_scaled(cr, *icon, r.x, r.y, r.w, r.h);
  }

  TextPainter text(cr, view.dpi);
  text.draw(layout.title, view.title, kSingleLine | kEllipsis, FontRole::Title, kTitleText);
  text.draw(layout.body, view.body, view.body_wrapped ? kWordWrap : (kSingleLine | kEllipsis),
            FontRole::Body, kBodyText);

  if (layout.primary && view.primary_label) {
    const Rect& b = *layout.primary;
    fill_rounded(cr, b.x, b.y, b.w + 1, b.h + 1, 8, view.primary_red ? kRedButton : kAmberButton);
    text.draw(b, *view.primary_label, kSingleLine | kEllipsis | kVCenter | kHCenter,
              FontRole::Button, view.primary_red ? kRedButtonText : kAmberButtonText);
  }
  if (view.show_less && layout.show_less) {
    text.draw(*layout.show_less, "Show less", kSingleLine | kVCenter, FontRole::Body, kTitleText);
  }
  if (layout.secondary && view.secondary_label) {
    const Rect& s = *layout.secondary;
    // The caption runs from x 12 to 8 pixels before the label: with the label at 288 it is 268
    // wide and ends at 280.
    text.draw(Rect{12, s.y, s.x - 20, s.h}, view.secondary_caption.value_or(""),
              kSingleLine | kVCenter | kEllipsis, FontRole::Body, kTitleText);
    text.draw(s, *view.secondary_label, kSingleLine | kVCenter, FontRole::Body, kTitleText);
  }
  paint_progress(cr, view);
  if (view.close_box) draw_close_box(cr, layout.close);
}

// Gives a copy of `next` the shown bar width and compares the whole views, so a field added to
// PaintView is covered without a change here. Equal widths answer false, as does a layout without
// a bar, which would have no rectangle to repaint.
bool only_progress_changed(const PaintView& shown, const PaintView& next) {
  if (shown.progress_width == next.progress_width || !next.layout.progress) return false;
  PaintView same = next;
  same.progress_width = shown.progress_width;
  return same == shown;
}

void paint_progress(cairo_t* cr, const PaintView& view) {
  if (!view.layout.progress) return;
  const Rect& p = *view.layout.progress;
  // The full track is cleared first: over an earlier picture, a shorter bar would otherwise leave
  // the end of the longer one visible.
  fill_rect(cr, p.x, p.y, p.w, p.h, kBackground);
  if (view.progress_width) fill_rect(cr, p.x, p.y, *view.progress_width, p.h, kProgressBar);
}

namespace {

constexpr int32_t kMenuTextInset = 12;
constexpr int32_t kMenuMinWidth = 120;
constexpr Rgb kMenuBorder{200, 200, 205};
constexpr Rgb kMenuHighlight{229, 229, 234};

}  // namespace

// The extra entry comes last, so each option keeps its own index and the extra one's index equals
// the number of options.
std::vector<std::string> menu_items(const std::vector<std::string>& options) {
  std::vector<std::string> items = options;
  items.emplace_back(kCreateNewNote);
  return items;
}

std::pair<int32_t, int32_t> menu_size(const MenuView& view) {
  // Measuring needs a cairo_t though nothing is drawn, so a one-pixel surface serves.
  cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(scratch);
  int32_t widest = 0;
  {
    // The block ends the painter before its cairo_t is destroyed.
    TextPainter text(cr, view.dpi);
    for (const auto& item : view.items)
      widest = std::max(widest, text.width_of(item, FontRole::Body));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(scratch);
  // A widest text of 80 pixels gives 104, raised to 120; 200 gives 224; 400 gives 424, cut to the
  // pop-up width of 360, where the ellipsis shortens the text.
  const int32_t width = std::clamp(widest + 2 * kMenuTextInset, kMenuMinWidth, kPopupWidth);
  const int32_t height =
      static_cast<int32_t>(view.items.size()) * kMenuItemHeight + 2 * kMenuPadding;
  return {width, height};
}

// Takes coordinates relative to the menu. With 4 pixels of padding and rows of 24, y 4 to 27 is
// entry 0 and y 28 begins entry 1; the padding itself belongs to no entry.
std::optional<size_t> menu_item_at(const MenuView& view, int32_t x, int32_t y) {
  const auto [width, height] = menu_size(view);
  if (x < 0 || x >= width || y < kMenuPadding || y >= height - kMenuPadding) return std::nullopt;
  const auto index = static_cast<size_t>((y - kMenuPadding) / kMenuItemHeight);
  if (index >= view.items.size()) return std::nullopt;
  return index;
}

void paint_options_menu(cairo_t* cr, const MenuView& view) {
  const auto [width, height] = menu_size(view);
  // Filling everything with the border colour and then the inside with the background leaves a
  // one-pixel frame.
  fill_rect(cr, 0, 0, width, height, kMenuBorder);
  fill_rect(cr, 1, 1, width - 2, height - 2, kBackground);
  TextPainter text(cr, view.dpi);
  for (size_t i = 0; i < view.items.size(); ++i) {
    const Rect row{1, kMenuPadding + static_cast<int32_t>(i) * kMenuItemHeight, width - 2,
                   kMenuItemHeight};
    // An empty `highlighted` equals no index, so no row is marked then.
    if (view.highlighted == i) fill_rect(cr, row.x, row.y, row.w, row.h, kMenuHighlight);
    text.draw(Rect{kMenuTextInset, row.y, width - 2 * kMenuTextInset, row.h}, view.items[i],
              kSingleLine | kVCenter | kEllipsis, FontRole::Body, kTitleText);
  }
}

}  // namespace velmor::notification
