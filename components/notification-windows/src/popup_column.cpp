/*
 * Keeps the shown pop-ups in a column, oldest on top, and applies requests, timer ticks and window
 * events to them, reporting outcomes through the invoke_ callbacks. Changes just mark a window in
 * dirty_; paint_pending later draws the marked ones whose view differs from the one last painted.
 * Adding or removing a pop-up moves entries of windows_, so pointers from find and references into
 * an entry end there, and the methods copy keys and ids beforehand. Nothing here locks, so calls
 * must not overlap between threads.
 */
#include "popup_column.hpp"

#include <algorithm>
#include <limits>

#include "notification-windows/callbacks.hpp"
#include "util/log.hpp"

namespace velmor::notification {

namespace {

constexpr std::string_view kLogTarget = "notification_windows";

// Times before 1970 count as 0.
int64_t unix_seconds(SystemTime t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return std::max<int64_t>(s, 0);
}

// A start time near the upper limit gives a deadline that is practically never reached, instead of
// one wrapped into the past that would dismiss the pop-up at once.
int64_t saturating_add(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_add_overflow(a, b, &out)) return std::numeric_limits<int64_t>::max();
  return out;
}

}  // namespace

PopupColumn::PopupColumn(PopupBackend& backend, IconShell& icons, Clock& clock)
    : backend_(backend), icons_(icons), clock_(clock) {}

// Destroys the windows without telling the application. The backend is held by reference and must
// outlive the column.
PopupColumn::~PopupColumn() {
  if (menu_) backend_.destroy_window(menu_->window);
  for (const auto& w : windows_) backend_.destroy_window(w.hwnd);
}

NotificationWindow* PopupColumn::find(WindowId window) {
  for (auto& w : windows_) {
    if (w.hwnd == window) return &w;
  }
  return nullptr;
}

const NotificationWindow* PopupColumn::find_key(std::string_view key) const {
  const size_t i = index_of(key);
  return i < windows_.size() ? &windows_[i] : nullptr;
}

// Answers windows_.size() when the key is not shown. Keys are unique, since create_popup removes a
// pop-up with the same key before adding one.
size_t PopupColumn::index_of(std::string_view key) const {
  for (size_t i = 0; i < windows_.size(); ++i) {
    if (windows_[i].key == key) return i;
  }
  return windows_.size();
}

std::optional<WindowId> PopupColumn::menu_window() const {
  if (!menu_) return std::nullopt;
  return menu_->window;
}

WorkArea PopupColumn::work_area() {
  return backend_.work_area().value_or(kFallbackWorkArea);
}

// `force` asks for a paint even if the view is unchanged, as when the window has no picture yet or
// lost it. Once set it stays set until the next paint round, whatever later calls pass.
void PopupColumn::invalidate(WindowId window, bool force) {
  dirty_[window] |= force;
}

// Goes with every single window destroyed: a stale entry would make a later window with the same
// id look already painted.
void PopupColumn::forget(WindowId window) {
  dirty_.erase(window);
  painted_.erase(window);
  painted_menu_.erase(window);
}

// Requests without a key use their title, so two of them with the same title replace each other.
void PopupColumn::create_popup(NotificationRequest request) {
  std::string key = request.key.value_or(request.title);

  // The replaced pop-up goes without a callback, and the new one joins at the bottom of the column
  // rather than in the old place.
  if (const size_t i = index_of(key); i < windows_.size()) {
    NotificationWindow replaced = std::move(windows_[i]);
    windows_.erase(windows_.begin() + static_cast<std::ptrdiff_t>(i));
    if (menu_ && menu_->owner == replaced.hwnd) close_menu();
    backend_.destroy_window(replaced.hwnd);
    forget(replaced.hwnd);
  }
  while (windows_.size() >= kMaxShownPopups) {
    // Copied, because the dismissal removes the entry that holds the key. AppClosed calls nothing
    // by itself, so the drop is reported separately.
    std::string oldest = windows_.front().key;
    dismiss_notification(oldest, DismissReason::AppClosed);
    invoke_dropped(std::move(oldest));
  }

  const int32_t height = compact_height(request);
  int32_t offset = kColumnTop;
  // Below two compact pop-ups of 64 pixels, the offset is kColumnTop + 2 * (64 + kColumnGap).
  for (const auto& w : windows_) offset += w.layout.height + kColumnGap;
  const WorkArea area = work_area();
  const auto hwnd = backend_.create_window(area.right - kColumnRightMargin, area.top + offset,
                                           kPopupWidth, height);
  // No entry has been made yet, so reporting the key as dropped is all there is to undo.
  if (!hwnd) {
    invoke_dropped(std::move(key));
    return;
  }

  NotificationWindow window;
  window.icon = icons_.popup_icon(request.icon);
  if (request.timeout && request.timeout->count() != 0) {
    // The countdown runs from here, when the window exists, not from when the request was posted.
    window.countdown.resumed_at = clock_.now();
    window.countdown.total = *request.timeout;
    window.countdown.remaining = *request.timeout;
  }
  window.layout = compact_layout(request);
  window.key = std::move(key);
  window.hwnd = *hwnd;
  // Moved last, since the icon, countdown and layout above are read from it.
  window.request = std::move(request);

  backend_.show_window(*hwnd);
  windows_.push_back(std::move(window));
  invalidate(*hwnd, true);
  restack_notifications();
}

void PopupColumn::close_all() {
  std::vector<std::string> keys;
  // Collected first, because each dismissal erases from windows_.
  for (const auto& w : windows_) keys.push_back(w.key);
  for (const auto& key : keys) dismiss_notification(key, DismissReason::AppClosed);
}

// An unknown key is ignored, so dismissing twice does nothing. The entry leaves windows_ before
// the callback, so the column no longer lists the pop-up while the application handles it.
// ActionTaken and AppClosed call nothing here.
void PopupColumn::dismiss_notification(std::string_view key, DismissReason reason) {
  const size_t i = index_of(key);
  if (i == windows_.size()) return;
  NotificationWindow removed = std::move(windows_[i]);
  windows_.erase(windows_.begin() + static_cast<std::ptrdiff_t>(i));
  if (menu_ && menu_->owner == removed.hwnd) close_menu();

  // The application hears of it while the window is still there.
  if (reason == DismissReason::UserClosed) invoke_closed(removed.key);
  if (reason == DismissReason::TimedOut) invoke_timeout(removed.key);

  backend_.destroy_window(removed.hwnd);
  forget(removed.hwnd);
  restack_notifications();
}

// Closes gaps after a removal and also gives each window its layout's size, which is how an
// expanded or collapsed pop-up gets its new height and pushes those below.
void PopupColumn::restack_notifications() {
  if (windows_.empty()) return;
  const WorkArea area = work_area();
  int32_t s = 0;
  for (const auto& w : windows_) {
    backend_.move_window(w.hwnd, area.right - kColumnRightMargin, area.top + kColumnTop + s,
                         w.layout.width, w.layout.height);
    s += w.layout.height + kColumnGap;
  }
}

void PopupColumn::toggle_notification_expanded(WindowId hwnd) {
  NotificationWindow* w = find(hwnd);
  if (!w) return;
  // An expanded pop-up may collapse even if its request would not allow expanding.
  if (!can_expand(w->request) && !w->expanded) return;
  w->expanded = !w->expanded;
  w->layout = w->expanded ? expanded_layout() : compact_layout(w->request);
  if (w->countdown.remaining) {
    // The countdown stands still while expanded. On collapsing under the pointer it stays paused,
    // and on_mouse_leave resumes it.
    if (w->expanded) {
      pause_countdown(w->countdown, clock_.now());
    } else if (!w->hovered) {
      resume_countdown(w->countdown, clock_.now());
    }
  }
  restack_notifications();
  // No force needed: the layout is part of the view, so the views differ.
  invalidate(hwnd);
}

void PopupColumn::show_options_menu(WindowId hwnd) {
  NotificationWindow* w = find(hwnd);
  if (!w || !w->request.options || w->request.options->empty()) return;
  if (menu_) close_menu();
  MenuView view{menu_items(*w->request.options), std::nullopt, backend_.dpi()};
  const auto [width, height] = menu_size(view);
  // At the pointer, kept inside the work area.
  const WorkArea area = work_area();
  auto [px, py] = backend_.pointer_position().value_or(std::pair{area.right, area.top});
  // With a right edge at 1920, a menu 200 wide and the pointer at 1900, the menu starts at 1720.
  // The outer max lets the left and top edges win if the menu is larger than the work area.
  px = std::max(area.left, std::min(px, area.right - width));
  py = std::max(area.top, std::min(py, area.bottom - height));
  const auto menu = backend_.create_menu_window(px, py, width, height);
  if (!menu) return;
  // The owner's window tells when the menu must close with its pop-up; the key is what the
  // callback and the dismissal need.
  menu_ = OptionsMenu{*menu, hwnd, w->key, std::move(view)};
  invalidate(*menu, true);
}

void PopupColumn::close_menu() {
  if (!menu_) return;
  const WindowId window = menu_->window;
  menu_.reset();
  backend_.destroy_window(window);
  forget(window);
}

// Needs an open menu. The key is copied because close_menu destroys the record holding it. The
// index is passed on as it is: with two options, 2 means "Create New Note...".
void PopupColumn::choose_option(size_t index) {
  const std::string key = menu_->key;
  close_menu();
  // The menu closes with its pop-up, so the pop-up is still shown here.
  invoke_option(key, index);
  dismiss_notification(key, DismissReason::ActionTaken);
}

void PopupColumn::tick() {
  // Ids are gathered first, as on_timer may remove pop-ups; an id that is gone by its turn is
  // ignored.
  std::vector<WindowId> ids;
  for (const auto& w : windows_) ids.push_back(w.hwnd);
  for (WindowId id : ids) on_timer(id);
}

// Two separate deadlines can end a pop-up. The countdown uses the monotonic clock and is checked
// only while running, so hovering or expanding holds it off; the start time plus its grace uses
// the wall clock and is not held off by either.
void PopupColumn::on_timer(WindowId hwnd) {
  NotificationWindow* w = find(hwnd);
  if (!w) return;
  const Instant now = clock_.now();
  const Countdown& c = w->countdown;
  if (c.remaining && c.resumed_at) {
    const Duration elapsed = std::max(now - *c.resumed_at, Duration::zero());
    if (*c.remaining <= elapsed) {
      // The return after each dismissal is required: `w` no longer points to this pop-up.
      dismiss_notification(std::string(w->key), DismissReason::TimedOut);
      return;
    }
  }
  if (w->request.start_time) {
    const int64_t deadline = saturating_add(*w->request.start_time, kEventStartGraceSeconds);
    if (unix_seconds(clock_.system_now()) >= deadline) {
      dismiss_notification(std::string(w->key), DismissReason::TimedOut);
      return;
    }
  }
  invalidate(hwnd);
}

void PopupColumn::on_mouse_move(WindowId hwnd) {
  NotificationWindow* w = find(hwnd);
  if (!w) return;
  // The backend reports every leave of a pop-up; the flag only records that
  // one was asked for.
  w->tracking = true;
  // Moves within the pop-up end here, so the countdown is paused once, on entering.
  if (w->hovered) return;
  w->hovered = true;
  if (!w->expanded && w->countdown.remaining) pause_countdown(w->countdown, clock_.now());
  invalidate(hwnd);
}

void PopupColumn::on_mouse_leave(WindowId hwnd) {
  NotificationWindow* w = find(hwnd);
  if (!w) return;
  w->tracking = false;
  if (!w->hovered) return;
  w->hovered = false;
  // An expanded pop-up stays paused when the pointer leaves; collapsing it resumes the countdown.
  if (!w->expanded && w->countdown.remaining) resume_countdown(w->countdown, clock_.now());
  invalidate(hwnd);
}

// The order of the tests decides overlaps: the close box wins, then the buttons, and the remaining
// surface comes last. The key is copied for use after the entry changes, and the action callbacks
// run before the dismissal, while the pop-up is still listed.
void PopupColumn::on_button_up(WindowId hwnd, int32_t x, int32_t y) {
  NotificationWindow* w = find(hwnd);
  if (!w) return;
  const PopupLayout& l = w->layout;
  const NotificationRequest& r = w->request;
  const bool has_options = r.options && !r.options->empty();
  const std::string key = w->key;

  if (l.close.contains(x, y)) {
    dismiss_notification(key, DismissReason::UserClosed);
  } else if (l.show_less && l.show_less->contains(x, y)) {
    toggle_notification_expanded(hwnd);
  } else if (l.primary && l.primary->contains(x, y)) {
    // show_less exists just in the expanded layout, so its absence means compact. There the button
    // with options opens the menu; expanded, the same button performs the primary action.
    if (!l.show_less && has_options) {
      show_options_menu(hwnd);
    } else {
      invoke_primary(key);
      dismiss_notification(key, DismissReason::ActionTaken);
    }
  } else if (l.secondary && l.secondary->contains(x, y)) {
    invoke_secondary(key);
    dismiss_notification(key, DismissReason::ActionTaken);
  } else if (has_options) {
    show_options_menu(hwnd);
  } else if (can_expand(r) || w->expanded) {
    toggle_notification_expanded(hwnd);
  } else {
    invoke_body(key);
    dismiss_notification(key, DismissReason::ActionTaken);
  }
}

// Needs an open menu. `view` refers into menu_, so nothing may use it after close_menu or
// choose_option. The menu holds the pointer, so events may lie outside its window, with
// coordinates relative to it.
void PopupColumn::on_menu_event(const BackendEvent& event) {
  MenuView& view = menu_->view;
  const auto [width, height] = menu_size(view);
  const bool inside = event.x >= 0 && event.y >= 0 && event.x < width && event.y < height;
  auto highlight = [&](std::optional<size_t> item) {
    if (view.highlighted == item) return;
    view.highlighted = item;
    invalidate(menu_->window);
  };
  switch (event.kind) {
    case BackendEvent::Kind::Redraw:
      invalidate(menu_->window, true);
      break;
    case BackendEvent::Kind::PointerMoved:
      highlight(menu_item_at(view, event.x, event.y));
      break;
    case BackendEvent::Kind::PointerLeft:
      highlight(std::nullopt);
      break;
    case BackendEvent::Kind::ButtonDown:
      if (!inside) {
        close_menu();
        // The release that follows this press would otherwise reach a pop-up as a click once the
        // menu is gone.
        swallow_release_ = true;
      }
      break;
    case BackendEvent::Kind::ButtonUp:
      // A release outside closes the menu without setting swallow_release_, since no further
      // release belongs to this press.
      if (!inside) {
        close_menu();
      } else if (event.button == 1 || event.button == 3) {
        if (auto item = menu_item_at(view, event.x, event.y)) choose_option(*item);
      }
      break;
    case BackendEvent::Kind::KeyDown:
      switch (event.key) {
        case BackendEvent::KeyName::Escape:
          close_menu();
          break;
        case BackendEvent::KeyName::Up:
          // Both directions wrap. With three entries, Up goes from 0 or from no highlight to 2,
          // and Down goes from 2 or from none to 0.
          highlight(view.highlighted && *view.highlighted > 0 ? *view.highlighted - 1
                                                              : view.items.size() - 1);
          break;
        case BackendEvent::KeyName::Down:
          highlight(view.highlighted && *view.highlighted + 1 < view.items.size()
                        ? *view.highlighted + 1
                        : 0);
          break;
        case BackendEvent::KeyName::Return:
          if (view.highlighted) choose_option(*view.highlighted);
          break;
        case BackendEvent::KeyName::Other:
          break;
      }
      break;
    case BackendEvent::Kind::WindowLost:
    case BackendEvent::Kind::DisplayLost:
      break;
  }
}

void PopupColumn::handle(const BackendEvent& event) {
  using Kind = BackendEvent::Kind;
  // Losses are settled before the menu gets its turn, because on_menu_event ignores them.
  if (event.kind == Kind::DisplayLost) {
    drop_everything(event.detail);
    return;
  }
  if (event.kind == Kind::WindowLost) {
    drop_lost_window(event.window, event.detail);
    return;
  }
  if (menu_ && event.window == menu_->window) {
    on_menu_event(event);
    return;
  }
  switch (event.kind) {
    case Kind::Redraw:
      if (find(event.window)) invalidate(event.window, true);
      break;
    case Kind::PointerMoved:
      on_mouse_move(event.window);
      break;
    case Kind::PointerLeft:
      on_mouse_leave(event.window);
      break;
    case Kind::ButtonDown:
      // With the menu open, a press anywhere but on the menu only closes it.
      if (menu_) {
        close_menu();
        swallow_release_ = true;
      }
      break;
    case Kind::ButtonUp:
      // Clears the flag as it reads it, so one press that closed the menu costs exactly one
      // release.
      if (std::exchange(swallow_release_, false)) break;
      if (menu_) {
        close_menu();
        break;
      }
      if (event.button != 1) break;
      // The window pressed gets the release even when the pointer has left
      // it by then; a release outside is no click.
      if (const NotificationWindow* w = find(event.window)) {
        const Rect client{0, 0, w->layout.width, w->layout.height};
        if (client.contains(event.x, event.y)) on_button_up(event.window, event.x, event.y);
      }
      break;
    case Kind::KeyDown:
    case Kind::WindowLost:
    case Kind::DisplayLost:
      break;
  }
}

// A lost menu is simply closed. A lost pop-up is removed and the others move up; the application
// is told last, when the column is consistent again.
void PopupColumn::drop_lost_window(WindowId window, const std::string& detail) {
  if (menu_ && menu_->window == window) {
    close_menu();
    return;
  }
  NotificationWindow* w = find(window);
  if (!w) return;
  log::warn(kLogTarget, "notification_window_lost",
            {log::f("key", w->key), log::f("error", detail)});
  // The position comes from the pointer, so it must be taken before windows_ changes.
  const size_t i = static_cast<size_t>(w - windows_.data());
  std::string lost_key = w->key;
  if (menu_ && menu_->owner == window) close_menu();
  windows_.erase(windows_.begin() + static_cast<std::ptrdiff_t>(i));
  // The backend knows the window is gone and only lets go of what it held.
  backend_.destroy_window(window);
  forget(window);
  restack_notifications();
  invoke_dropped(std::move(lost_key));
}

// No window is destroyed one by one, as they all went with the connection. The state is emptied
// before the callbacks run, so they find an empty column.
void PopupColumn::drop_everything(const std::string& detail) {
  log::warn(kLogTarget, "notification_display_lost",
            {log::f("error", detail), log::f("dropped", windows_.size())});
  menu_.reset();
  std::vector<std::string> lost_keys;
  for (const auto& w : windows_) lost_keys.push_back(w.key);
  windows_.clear();
  dirty_.clear();
  painted_.clear();
  painted_menu_.clear();
  swallow_release_ = false;
  for (auto& key : lost_keys) invoke_dropped(std::move(key));
}

void PopupColumn::paint_pending() {
  if (dirty_.empty()) return;
  // Time and dpi are read once, so all pop-ups painted in this round show the same instant.
  const Instant now = clock_.now();
  const int64_t unix_now = unix_seconds(clock_.system_now());
  const int dpi = backend_.dpi();
  // Taken out whole, so later marks start a new set and the loop walks one that does not change.
  auto dirty = std::exchange(dirty_, {});
  for (const auto& [id, force] : dirty) {
    if (menu_ && menu_->window == id) {
      MenuView view = menu_->view;
      // The dpi may have changed since the menu opened; it is part of the view, so a change causes
      // a repaint.
      view.dpi = dpi;
      auto shown = painted_menu_.find(id);
      if (!force && shown != painted_menu_.end() && shown->second == view) continue;
      const auto [width, height] = menu_size(view);
      backend_.paint(id, width, height, [&](cairo_t* cr, bool) { paint_options_menu(cr, view); });
      painted_menu_[id] = std::move(view);
      continue;
    }
    NotificationWindow* w = find(id);
    // The pop-up may have gone since it was marked.
    if (!w) continue;
    PaintView view = paint_view(*w, now, unix_now, dpi);
    auto shown = painted_.find(id);
    const bool known = !force && shown != painted_.end();
    if (known && shown->second == view) continue;
    // A countdown mostly moves its bar: only the bar is drawn and sent then.
    std::optional<Rect> part;
    // A partial paint needs an earlier picture to draw over, so a forced or first paint leaves
    // `part` empty. The backend may still ask for the whole picture, which the callback below
    // handles.
    if (known && only_progress_changed(shown->second, view)) part = view.layout.progress;
    const PopupIcon* icon = w->icon ? &*w->icon : nullptr;
    backend_.paint(
        id, view.layout.width, view.layout.height,
        [&](cairo_t* cr, bool whole) {
          if (whole) {
            paint_notification(cr, view, icon);
          } else {
            paint_progress(cr, view);
          }
        },
        part);
    // Becomes what the next round compares with.
    painted_[id] = std::move(view);
  }
}

}  // namespace velmor::notification
