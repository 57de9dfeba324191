// What a pop-up shows (texts, button, bar, close box) at a given instant,
// and the pixels it draws.
#include "paint.hpp"

#include <gtest/gtest.h>

#include "fake_icon_shell.hpp"

namespace velmor::notification {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kNow = 1'767'225'600;  // wall clock of the views, Unix seconds
// The countdown clock and the wall clock reach paint_view as separate arguments. Tests let a
// countdown run by adding to kStart, while kNow stays fixed and event starts are placed relative
// to it.
const Instant kStart{std::chrono::seconds(1000)};

// Builds a compact window as it stands at kStart. A missing or zero timeout leaves the countdown
// at its default, so such a window has nothing to run down.
NotificationWindow window_for(NotificationRequest request) {
  NotificationWindow w;
  w.layout = compact_layout(request);
  if (request.timeout && request.timeout->count() != 0) {
    // The countdown runs from kStart with the whole timeout still left, so `kStart + 15s` means 15
    // seconds used.
    w.countdown = Countdown{kStart, *request.timeout, *request.timeout};
  }
  w.key = "k";
  // The move comes last because the layout and the timeout above are still read from `request`.
  w.request = std::move(request);
  return w;
}

// Takes the window by value and changes flag and layout together, since the view's texts depend on
// the first and its rectangles on the second.
NotificationWindow expanded(NotificationWindow w) {
  w.expanded = true;
  w.layout = expanded_layout();
  return w;
}

NotificationRequest basic() {
  NotificationRequest r;
  r.title = "Meeting started";
  r.body = "Take notes from your mic and the call?";
  return r;
}

TEST(PaintViewTest, TheBodyCountsDownToTheEventStart) {
  struct Case {
    int64_t seconds_to_start;
    bool expanded;
    std::string body;
  };
  // Compact text rounds up to whole minutes, so 61 seconds read as 2 minutes and 1 second as 1
  // minute. Expanded text shows minutes and seconds, and the minutes run past 59 instead of
  // turning into hours: 3600 seconds give 60:00. From zero downwards both read "Started".
  for (const Case& c : std::vector<Case>{
           {61, false, "Starting in 2 minutes"},
           {60, false, "Starting in 1 minute"},
           {1, false, "Starting in 1 minute"},
           {0, false, "Started"},
           {-5, false, "Started"},
           {61, true, "Begins in 1:01"},
           {3600, true, "Begins in 60:00"},
           {0, true, "Started"},
       }) {
    NotificationRequest r = basic();
    r.start_time = kNow + c.seconds_to_start;
    NotificationWindow w = window_for(r);
    if (c.expanded) w = expanded(std::move(w));
    EXPECT_EQ(paint_view(w, kStart, kNow, 96).body, c.body) << c.seconds_to_start;
  }
  NotificationRequest far = basic();
  // The smallest start time is the overflow case: subtracting the wall clock from it directly does
  // not fit in 64 bits. It has to read as an event long begun.
  far.start_time = INT64_MIN;
  EXPECT_EQ(paint_view(window_for(far), kStart, kNow, 96).body, "Started");
}

TEST(PaintViewTest, ARedStopPopupCountsItsSecondsDownAndStopsWhileHovered) {
  NotificationRequest stop = basic();
  stop.primary_label = "Stop";
  stop.primary_red = true;
  stop.timeout = 60s;
  NotificationWindow w = window_for(stop);
  EXPECT_EQ(paint_view(w, kStart, kNow, 96).body, "Brenlow will stop listening in 60 seconds.");
  // 10.5 of 60 seconds have passed, which leaves 49.5, and the text rounds that up to 50.
  EXPECT_EQ(paint_view(w, kStart + 10500ms, kNow, 96).body,
            "Brenlow will stop listening in 50 seconds.");
  // Pausing keeps the 49.5 seconds that were left, so the view taken at 40 seconds still says 50
  // rather than 20.
  pause_countdown(w.countdown, kStart + 10500ms);
  EXPECT_EQ(paint_view(w, kStart + 40s, kNow, 96).body,
            "Brenlow will stop listening in 50 seconds.");

  struct Case {
    const char* name;
    std::string label;
    bool red;
  };
  // Each row breaks one of the two conditions, the red button or the "Stop" label. Either one
  // missing brings back the request's own body, although the timeout is still set.
  for (const Case& c :
       std::vector<Case>{{"not red", "Stop", false}, {"another label", "Finish now", true}}) {
    NotificationRequest other = stop;
    other.primary_label = c.label;
    other.primary_red = c.red;
    EXPECT_EQ(paint_view(window_for(other), kStart, kNow, 96).body, basic().body) << c.name;
  }
}

TEST(PaintViewTest, ThePrimaryButtonReadsOptionsOnlyWhileCompact) {
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> options;
    std::optional<std::string> label;
    bool red, expanded;
    std::string shown;
    bool shown_red;
  };
  const std::vector<std::string> two{"A", "B"};
  // While compact, a non-empty option list replaces both the label and the red colour, because the
  // button then opens a menu. Expanding brings the request's label and colour back. An empty list
  // counts as no options, so "Join" stays.
  for (const Case& c : std::vector<Case>{
           {"options, compact", two, "Join", true, false, "Options", false},
           {"options, expanded", two, "Join", true, true, "Join", true},
           {"options, expanded, no label", two, std::nullopt, false, true, "Accept", false},
           {"no options, no label", std::nullopt, std::nullopt, false, false, "Open Brenlow",
            false},
           {"empty options", std::vector<std::string>{}, "Join", false, false, "Join", false},
       }) {
    NotificationRequest r = basic();
    r.options = c.options;
    r.primary_label = c.label;
    r.primary_red = c.red;
    NotificationWindow w = window_for(r);
    if (c.expanded) w = expanded(std::move(w));
    PaintView v = paint_view(w, kStart, kNow, 96);
    EXPECT_EQ(v.primary_label, c.shown) << c.name;
    EXPECT_EQ(v.primary_red, c.shown_red) << c.name;
  }
}

TEST(PaintViewTest, TheExpandedViewListsDetailsAndLines) {
  NotificationRequest r = basic();
  r.details = EventDetails{"", std::string("Europe/Paris"), std::string("Room 4")};
  // The two lines differ in their second value: an empty one leaves the first value alone on its
  // row, while "10:00" goes in front with "Agenda" in brackets after it.
  r.lines = std::vector<NotificationLine>{{"Zoom", std::string(""), 0},
                                          {"Agenda", std::string("10:00"), 1}};
  PaintView v = paint_view(expanded(window_for(r)), kStart, kNow, 96);
  EXPECT_EQ(v.title, "Meeting started");  // an empty `what` keeps the title
  // The "What" row is written even though its value is empty, unlike the title, which ignores an
  // empty `what`. Details come before lines.
  EXPECT_EQ(v.body, "What: \nInvitee Time Zone: Europe/Paris\nWhere: Room 4\nZoom\n10:00 (Agenda)");
  EXPECT_TRUE(v.body_wrapped);
  EXPECT_TRUE(v.show_less);
  EXPECT_FALSE(v.progress_width);

  r.details->what = "Weekly sync";
  EXPECT_EQ(paint_view(expanded(window_for(r)), kStart, kNow, 96).title, "Weekly sync");
  r.details.reset();
  r.lines.reset();
  // With neither details nor lines left to list, the expanded view falls back to the request's
  // body.
  EXPECT_EQ(paint_view(expanded(window_for(r)), kStart, kNow, 96).body, r.body);
}

TEST(PaintViewTest, TheBarShrinksWithTheCountdown) {
  NotificationRequest r = basic();
  r.timeout = 30s;
  NotificationWindow w = window_for(r);
  struct Case {
    Duration passed;
    std::optional<int32_t> width;
  };
  // The full bar is 336 pixels wide. Half the time gives 168, and 0.1 of 30 seconds gives 1.12,
  // drawn as 1. With 0.03 seconds left the width is 0.336, which comes to no pixel, so the view
  // has no bar at all instead of one of width zero.
  for (const Case& c : std::vector<Case>{
           {0s, 336}, {15s, 168}, {29900ms, 1}, {29970ms, std::nullopt}, {31s, std::nullopt}}) {
    EXPECT_EQ(paint_view(w, kStart + c.passed, kNow, 96).progress_width, c.width)
        << c.passed.count();
  }
}

TEST(PaintViewTest, FontSizesFollowTheDisplayDpi) {
  struct Case {
    int dpi, title, body, button;
  };
  // Sizes grow with dpi / 96 and never fall below their 96 dpi values, hence the 72 row. Fractions
  // are dropped: a body of 11 at 144 dpi would be 16.5 and becomes 16, and a title of 14 at 97 dpi
  // stays 14.
  for (const Case& c : std::vector<Case>{{96, 14, 11, 12},
                                         {72, 14, 11, 12},
                                         {97, 14, 11, 12},
                                         {144, 21, 16, 18},
                                         {192, 28, 22, 24}}) {
    EXPECT_EQ(font_pixels(FontRole::Title, c.dpi), c.title) << c.dpi;
    EXPECT_EQ(font_pixels(FontRole::Body, c.dpi), c.body) << c.dpi;
    EXPECT_EQ(font_pixels(FontRole::Button, c.dpi), c.button) << c.dpi;
  }
}

// The drawn pixels of a view, as red, green, blue.
class Picture {
 public:
  // Draws the view once, at the view's own size. The context can go right after drawing, but the
  // surface holds the pixels and lives until the destructor.
  Picture(const PaintView& view, const PopupIcon* icon = nullptr) {
    surface_ =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, view.layout.width, view.layout.height);
    cairo_t* cr = cairo_create(surface_);
    paint_notification(cr, view, icon);
    cairo_destroy(cr);
    // Cairo may hold back drawing, so the surface is flushed before its memory is read directly.
    cairo_surface_flush(surface_);
  }
  ~Picture() { cairo_surface_destroy(surface_); }
  Rgb at(int x, int y) const {
    // The stride counts bytes and may include padding, so the row is found on the byte pointer
    // before the cast to 32-bit pixels. x and y must lie inside the view.
    const auto* row =
        cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    // RGB24 stores a pixel as one native 32-bit number with red in bits 16 to 23, so shifting the
    // number works whatever the byte order.
    const uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
    return Rgb{static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
               static_cast<uint8_t>(p)};
  }
  // Pixels in the rectangle much darker than the background.
  int ink(const Rect& r) const {
    int n = 0;
    for (int y = r.y; y < r.y + r.h; ++y) {
      // The comparison adds 1 for a pixel whose green value is below 180. Green alone stands in
      // for brightness here.
      for (int x = r.x; x < r.x + r.w; ++x) n += at(x, y).g < 180;
    }
    return n;
  }

 private:
  cairo_surface_t* surface_;
};

TEST(PaintTest, DrawsTheColoursAndTextsOfTheView) {
  NotificationRequest r = basic();
  r.primary_label = "Stop";
  r.primary_red = true;
  r.timeout = 60s;
  NotificationWindow w = window_for(r);
  auto icon = testing::tagged_icon(200);
  w.icon = std::move(icon);
  const PaintView compact = paint_view(w, kStart + 30s, kNow, 96);
  Picture picture(compact, &*w.icon);

  // With 30 of 60 seconds left the bar covers 168 pixels from x = 12 to 179, on rows 59 to 61.
  // That puts (12, 60) on the bar and (300, 60) on cleared ground.
  EXPECT_EQ(picture.at(200, 5), kBackground);
  EXPECT_EQ(picture.at(265, 24), kRedButton);   // inside the button, clear of its label
  EXPECT_EQ(picture.at(12, 60), kProgressBar);  // the bar's left end
  EXPECT_EQ(picture.at(300, 60), kBackground);  // half of it is gone
  EXPECT_EQ(picture.at(20, 30).r, 200);         // the icon, stretched over 28 x 28
  EXPECT_EQ(picture.at(13, 13), kBackground);   // no close box until hovered
  // Glyph shapes depend on the installed fonts, so the texts are checked by a minimum of dark
  // pixels, not by exact ones.
  EXPECT_GT(picture.ink(compact.layout.title), 20);
  EXPECT_GT(picture.ink(compact.layout.body), 20);
  EXPECT_GT(picture.ink(*compact.layout.primary), 0);

  w.hovered = true;
  Picture hovered(paint_view(w, kStart + 30s, kNow, 96), &*w.icon);
  EXPECT_EQ(hovered.at(6, 13), kCloseDisc);
  // The close box starts at 4 and is 18 wide, so its centre is at 13. The centres of pixels 9 and
  // 16 lie 3.5 to either side of it, one on each arm of the cross.
  EXPECT_EQ(hovered.at(9, 9), kCloseCross);
  EXPECT_EQ(hovered.at(16, 9), kCloseCross);
}

TEST(PaintTest, RedrawingTheBarAloneGivesTheSamePictureAsAWholePaint) {
  NotificationRequest r = basic();
  r.timeout = 30s;
  NotificationWindow w = window_for(r);
  const PaintView before = paint_view(w, kStart + 5s, kNow, 96);
  const PaintView after = paint_view(w, kStart + 20s, kNow, 96);
  // This check is what allows the short repaint: it must be true just when nothing but the bar
  // differs.
  ASSERT_TRUE(only_progress_changed(before, after));

  auto draw = [](const PaintView& first, const PaintView* bar_only) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 360, 64);
    cairo_t* cr = cairo_create(s);
    paint_notification(cr, first, nullptr);
    // Between the two views the bar shrinks from 280 to 112 pixels. Drawing the bar alone must
    // therefore also restore the background where the old one reached, or 168 stale pixels would
    // remain.
    if (bar_only) paint_progress(cr, *bar_only);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    const auto* data = cairo_image_surface_get_data(s);
    // The pixels are copied out because the data belongs to the surface, which is destroyed on the
    // next line.
    std::string pixels(reinterpret_cast<const char*>(data), cairo_image_surface_get_stride(s) * 64);
    cairo_surface_destroy(s);
    return pixels;
  };
  EXPECT_EQ(draw(before, &after), draw(after, nullptr));

  PaintView hovered = after;
  // A close box appears outside the bar, so this change needs a whole paint.
  hovered.close_box = true;
  EXPECT_FALSE(only_progress_changed(before, hovered));
}

TEST(PaintTest, TheMenuListsTheOptionsAndCreateNewNote) {
  MenuView view{menu_items({"First", "A much longer second option"}), 1, 96};
  ASSERT_EQ(view.items.back(), "Create New Note...");
  const auto [width, height] = menu_size(view);
  // Two options and the added last entry make three rows, with padding above and below.
  EXPECT_EQ(height, 3 * kMenuItemHeight + 2 * kMenuPadding);
  EXPECT_GE(width, 120);
  // A row includes its first pixel, so the y just below the padding already hits entry 0. The
  // padding itself hits nothing, and neither does x = width, which is one past the last column.
  EXPECT_EQ(menu_item_at(view, 10, kMenuPadding), 0u);
  EXPECT_EQ(menu_item_at(view, 10, kMenuPadding + 2 * kMenuItemHeight), 2u);
  EXPECT_EQ(menu_item_at(view, 10, 2), std::nullopt);
  EXPECT_EQ(menu_item_at(view, width, 10), std::nullopt);
}

}  // namespace
}  // namespace velmor::notification
