// The notification UI thread's pop-ups, oldest first, and everything that
// happens to them: creation and stacking, the window procedure (paint, the
// 50 ms tick, hover, clicks), expansion, the options menu and dismissal.
// One object per UI thread; only that thread calls it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "icons.hpp"
#include "notification-windows/records.hpp"
#include "paint.hpp"
#include "popup.hpp"
#include "popup_backend.hpp"
#include "util/clock.hpp"

namespace velmor::notification {

inline constexpr size_t kMaxShownPopups = 5;
inline constexpr int32_t kColumnRightMargin = 384;
inline constexpr int32_t kColumnTop = 15;
inline constexpr int32_t kColumnGap = 10;
// A pop-up about an event times out this long after the event's start.
inline constexpr int64_t kEventStartGraceSeconds = 300;

class PopupColumn {
 public:
  PopupColumn(PopupBackend& backend, IconShell& icons, Clock& clock);
  ~PopupColumn();
  PopupColumn(const PopupColumn&) = delete;
  PopupColumn& operator=(const PopupColumn&) = delete;

  // Shows a request: replaces the pop-up with its key, trims the column to
  // make room, creates, shows and stacks the new pop-up. A request whose
  // window cannot be created is dropped without an answer.
  void create_popup(NotificationRequest request);
  // Closes every pop-up without any callback.
  void close_all();
  // Closes one pop-up; the closed and time-out reasons tell the application
  // first. An unknown key does nothing.
  void dismiss_notification(std::string_view key, DismissReason reason);
  void restack_notifications();
  void toggle_notification_expanded(WindowId window);
  void show_options_menu(WindowId window);

  // The 50 ms tick of every pop-up.
  void tick();
  void on_timer(WindowId window);
  void on_mouse_move(WindowId window);
  void on_mouse_leave(WindowId window);
  void on_button_up(WindowId window, int32_t x, int32_t y);
  // Routes a backend event to the pop-up or the menu it concerns.
  void handle(const BackendEvent& event);
  // Draws every window whose picture changed since it was last drawn, and
  // every window the display asked to be drawn again.
  void paint_pending();

  bool empty() const { return windows_.empty(); }
  // The pop-ups, oldest first.
  const std::vector<NotificationWindow>& windows() const { return windows_; }
  const NotificationWindow* find_key(std::string_view key) const;
  // The options menu's window, while it is open.
  std::optional<WindowId> menu_window() const;

 private:
  struct OptionsMenu {
    WindowId window = 0;
    WindowId owner = 0;
    std::string key;
    MenuView view;
  };

  NotificationWindow* find(WindowId window);
  size_t index_of(std::string_view key) const;
  WorkArea work_area();
  void invalidate(WindowId window, bool force = false);
  void forget(WindowId window);
  void close_menu();
  void choose_option(size_t index);
  void on_menu_event(const BackendEvent& event);
  void drop_lost_window(WindowId window, const std::string& detail);
  void drop_everything(const std::string& detail);

  PopupBackend& backend_;
  IconLoader icons_;
  Clock& clock_;
  std::vector<NotificationWindow> windows_;
  std::optional<OptionsMenu> menu_;
  // A press outside the open menu closed it; its release is not a click.
  bool swallow_release_ = false;
  // Windows to draw: true when they must be drawn even if unchanged.
  std::unordered_map<WindowId, bool> dirty_;
  std::unordered_map<WindowId, PaintView> painted_;
  std::unordered_map<WindowId, MenuView> painted_menu_;
};

}  // namespace velmor::notification
