/*
 * Works out the rectangles of a pop-up's two views and does the arithmetic of its countdown. A
 * countdown is the time left plus, while it runs, the instant it was resumed; pausing folds the
 * elapsed time into the rest. The current time is passed in, so nothing here reads a clock.
 */
#include "popup.hpp"

#include <algorithm>

namespace velmor::notification {

namespace {

// A missing icon is not blank: it still gets the icon's place.
bool is_blank(const std::optional<NotificationIcon>& icon) {
  return icon && icon->kind == NotificationIcon::Kind::Blank;
}

}  // namespace

int32_t compact_height(const NotificationRequest& request) {
  return request.secondary ? kCompactHeightWithSecondary : kCompactHeight;
}

PopupLayout compact_layout(const NotificationRequest& request) {
  // Text ends at x 252 either way, 8 pixels before the button: 204 wide beside an icon, 240
  // without.
  const int32_t text_x = is_blank(request.icon) ? 12 : 48;
  PopupLayout layout;
  layout.width = kPopupWidth;
  layout.height = compact_height(request);
  if (!is_blank(request.icon)) layout.icon = Rect{12, 18, 28, 28};
  layout.title = Rect{text_x, 12, 252 - text_x, 18};
  layout.body = Rect{text_x, 32, 252 - text_x, 16};
  layout.primary = Rect{260, 18, 88, 28};
  if (request.secondary) layout.secondary = Rect{288, 68, 60, 20};
  if (request.timeout && request.timeout->count() != 0) {
    layout.progress = Rect{12, layout.height - 5, 336, 3};
  }
  layout.close = Rect{4, 4, 18, 18};
  return layout;
}

// Leaves icon, secondary and progress absent, so they are neither drawn nor clickable while
// expanded.
PopupLayout expanded_layout() {
  PopupLayout layout;
  layout.width = kPopupWidth;
  layout.height = kExpandedHeight;
  layout.title = Rect{16, 14, 240, 22};
  layout.body = Rect{16, 48, 328, 240};
  layout.primary = Rect{16, 308, 328, 36};
  layout.show_less = Rect{264, 14, 80, 24};
  layout.close = Rect{4, 4, 18, 18};
  return layout;
}

bool can_expand(const NotificationRequest& request) {
  const bool calendar =
      request.context && request.context->kind == NotificationContext::Kind::CalendarEvent;
  const bool has_lines = request.lines && !request.lines->empty();
  return !calendar && (has_lines || request.details.has_value());
}

void pause_countdown(Countdown& countdown, Instant now) {
  // A second pause must not subtract the same elapsed time again.
  if (!countdown.resumed_at) return;
  countdown.remaining = countdown_left(countdown, now);
  countdown.resumed_at.reset();
}

void resume_countdown(Countdown& countdown, Instant now) {
  if (countdown.resumed_at || !countdown.remaining) return;
  if (countdown.remaining->count() > 0) countdown.resumed_at = now;
}

Duration countdown_left(const Countdown& countdown, Instant now) {
  const Duration remaining = countdown.remaining.value_or(Duration::zero());
  if (!countdown.resumed_at) return remaining;
  // An instant before the resume counts as no time elapsed. With 10 s remaining, resumed 4 s ago,
  // 6 s are left.
  const Duration elapsed = std::max(now - *countdown.resumed_at, Duration::zero());
  return std::max(remaining - elapsed, Duration::zero());
}

}  // namespace velmor::notification
