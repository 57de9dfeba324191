// A scripted window system for the UI thread's tests: windows are records,
// every call is logged ("create 1536,15 360x64", "move 2 1536,89 360x92",
// …). Safe to share between the test and a
// UI thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "popup_backend.hpp"

namespace velmor::notification::testing {

// Stands in for the window system with one record per window id and a text log. Creating a window
// or menu adds a record; show, move, paint and destroy then change that record and log a line. A
// test sets the work area or a failure, runs the code, then reads the records or the log, or waits
// on the log while another thread works. One mutex guards records, log and settings, while the
// creation hook and the drawing run outside it.
class FakePopupBackend final : public PopupBackend {
 public:
  struct FakeWindow {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool shown = false;
    bool menu = false;
    bool destroyed = false;
    int paints = 0;
  };

  std::optional<WorkArea> work_area() override {
    std::lock_guard lock(m_);
    return area_;
  }
  int dpi() override { return 96; }

  std::optional<WindowId> create_window(int32_t x, int32_t y, int32_t w, int32_t h) override {
    return create(x, y, w, h, false);
  }
  void show_window(WindowId id) override {
    std::lock_guard lock(m_);
    windows_[id].shown = true;
    record("show " + std::to_string(id));
  }
  void move_window(WindowId id, int32_t x, int32_t y, int32_t w, int32_t h) override {
    std::lock_guard lock(m_);
    auto& win = windows_[id];
    win.x = x, win.y = y, win.width = w, win.height = h;
    record("move " + std::to_string(id) + " " + geometry(x, y, w, h));
  }
  // The record stays and is only marked, so a test can still read the window's last place and
  // paint count afterwards.
  void destroy_window(WindowId id) override {
    std::lock_guard lock(m_);
    windows_[id].destroyed = true;
    record("destroy " + std::to_string(id));
  }
  // Draws on a throwaway image without holding the mutex, so the drawing code really runs but its
  // picture is not kept. The flag passed to it is true for a whole paint and false when only a
  // part is asked for.
  void paint(WindowId id, int32_t w, int32_t h, const std::function<void(cairo_t*, bool)>& draw,
             std::optional<Rect> part) override {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(surface);
    draw(cr, !part);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    std::lock_guard lock(m_);
    ++windows_[id].paints;
    record(std::string(part ? "paint part " : "paint ") + std::to_string(id));
  }
  std::optional<WindowId> create_menu_window(int32_t x, int32_t y, int32_t w, int32_t h) override {
    return create(x, y, w, h, true);
  }
  std::optional<std::pair<int32_t, int32_t>> pointer_position() override {
    return std::pair{1700, 40};
  }
  // A negative descriptor tells wait_for_work that there is no connection to watch.
  int connection_fd() override { return -1; }
  // The tests hand events to the window map themselves.
  std::optional<BackendEvent> next_event() override { return std::nullopt; }
  void flush() override {
    std::lock_guard lock(m_);
    record("flush");
  }

  // --- for the test ---
  void set_work_area(std::optional<WorkArea> area) {
    std::lock_guard lock(m_);
    area_ = area;
  }
  void set_creation_fails(bool fails) {
    std::lock_guard lock(m_);
    creation_fails_ = fails;
  }
  // Runs (outside the lock) at the start of every window creation.
  void set_on_create(std::function<void()> hook) {
    std::lock_guard lock(m_);
    on_create_ = std::move(hook);
  }
  FakeWindow window(WindowId id) const {
    std::lock_guard lock(m_);
    auto it = windows_.find(id);
    return it == windows_.end() ? FakeWindow{} : it->second;
  }
  // Windows that exist now (not destroyed), pop-ups only.
  size_t live_popups() const {
    std::lock_guard lock(m_);
    size_t n = 0;
    for (const auto& [id, w] : windows_) n += !w.destroyed && !w.menu;
    return n;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(m_);
    return calls_;
  }
  // The calls that start with `prefix`, in order.
  std::vector<std::string> calls_starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& c : calls()) {
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
  }
  void clear_calls() {
    std::lock_guard lock(m_);
    calls_.clear();
  }
  // Waits (in real time, at most 5 s) until `ready` holds for the call log.
  bool wait_for(const std::function<bool(const std::vector<std::string>&)>& ready) {
    std::unique_lock lock(m_);
    // The predicate runs with the mutex held, so it must judge by the list it is given and not
    // call calls() or window(), which lock the same non-recursive mutex. After 5 s the result is
    // whatever it says last.
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return ready(calls_); });
  }

  static std::string geometry(int32_t x, int32_t y, int32_t w, int32_t h) {
    return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
           std::to_string(h);
  }

 private:
  std::optional<WindowId> create(int32_t x, int32_t y, int32_t w, int32_t h, bool menu) {
    std::function<void()> hook;
    {
      std::lock_guard lock(m_);
      // Copied under the mutex and run after its release, so the hook may call the fake's locking
      // methods without deadlock.
      hook = on_create_;
    }
    if (hook) hook();
    std::lock_guard lock(m_);
    // Logged before the failure check, so a refused creation still shows in the log; it uses up no
    // id.
    record(std::string(menu ? "menu " : "create ") + geometry(x, y, w, h));
    if (creation_fails_) return std::nullopt;
    const WindowId id = next_id_++;
    // A menu counts as shown at once, while a pop-up waits for show_window.
    windows_[id] = FakeWindow{x, y, w, h, menu, menu, false, 0};
    return id;
  }
  // The caller must hold the mutex; each entry wakes wait_for to test its condition again.
  void record(std::string call) {
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }

  mutable std::mutex m_;
  std::condition_variable changed_;
  std::optional<WorkArea> area_ = kFallbackWorkArea;
  bool creation_fails_ = false;
  std::function<void()> on_create_;
  WindowId next_id_ = 1;
  std::map<WindowId, FakeWindow> windows_;
  std::vector<std::string> calls_;
};

}  // namespace velmor::notification::testing
