// One pop-up as the UI thread keeps it: its rectangles in both views, its
// countdown and the record the window map holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "notification-windows/records.hpp"
#include "popup_icon.hpp"
#include "util/clock.hpp"

namespace velmor::notification {

// A window of the pop-up backend; 0 is never a window.
using WindowId = uint64_t;

// Pixels of a pop-up's client area, origin at its top left.
struct Rect {
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool contains(int32_t px, int32_t py) const {
    return x <= px && px < x + w && y <= py && py < y + h;
  }
  bool operator==(const Rect&) const = default;
};

struct PopupLayout {
  std::optional<Rect> icon;
  std::optional<Rect> primary;
  std::optional<Rect> secondary;
  std::optional<Rect> show_less;  // only while expanded
  std::optional<Rect> progress;   // only with a countdown
  int32_t width = 0;
  int32_t height = 0;
  Rect close;
  Rect title;
  Rect body;
  bool operator==(const PopupLayout&) const = default;
};

inline constexpr int32_t kPopupWidth = 360;
inline constexpr int32_t kCompactHeight = 64;
inline constexpr int32_t kCompactHeightWithSecondary = 92;
inline constexpr int32_t kExpandedHeight = 380;

int32_t compact_height(const NotificationRequest& request);
PopupLayout compact_layout(const NotificationRequest& request);
PopupLayout expanded_layout();

// A pop-up can expand when it has extra lines or event details and is not
// about a calendar event.
bool can_expand(const NotificationRequest& request);

struct Countdown {
  std::optional<Instant> resumed_at;  // absent while paused
  Duration total{};                   // the full length of the progress bar
  std::optional<Duration> remaining;  // absent: no countdown at all
};

// A running countdown stops, keeping what was left (never below zero).
void pause_countdown(Countdown& countdown, Instant now);
// A paused countdown with time left runs again from `now`.
void resume_countdown(Countdown& countdown, Instant now);
// The time left at `now` (zero when run out).
Duration countdown_left(const Countdown& countdown, Instant now);

// One shown pop-up.
struct NotificationWindow {
  NotificationRequest request;
  std::optional<PopupIcon> icon;
  std::string key;
  Countdown countdown;
  WindowId hwnd = 0;
  PopupLayout layout;
  bool hovered = false;
  bool expanded = false;
  bool tracking = false;
};

}  // namespace velmor::notification
