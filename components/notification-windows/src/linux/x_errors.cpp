/*
 * Sorts Xlib's process-wide error callbacks by display. Errors and losses of a watched display
 * land in its entry of one map under g_mutex, where its thread fetches them; for other displays
 * the handlers found at installation are called. Recording starts with watch_display and ends with
 * unwatch_display, which also drops what was not fetched.
 */
#include "linux/x_errors.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace velmor::notification {

namespace {

struct Watched {
  std::vector<XErrorRecord> errors;
  bool lost = false;
};

std::mutex g_mutex;
std::map<Display*, Watched>& watched() {
  // The pop-up thread runs until the process is gone and may still watch or
  // unwatch its display while static objects are destroyed at exit.
  static auto* displays = new std::map<Display*, Watched>();
  return *displays;
}
XErrorHandler g_previous_error = nullptr;
XIOErrorHandler g_previous_io = nullptr;

int on_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(g_mutex);
    auto it = watched().find(display);
    if (it != watched().end()) {
      char text[256] = {};
      XGetErrorText(display, event->error_code, text, sizeof text);
      it->second.errors.push_back({event->resourceid, text});
      return 0;
    }
  }
  // The lock is released by now, so the earlier handler may call back into these functions.
  return g_previous_error ? g_previous_error(display, event) : 0;
}

int on_io_error(Display* display) {
  {
    std::lock_guard lock(g_mutex);
    auto it = watched().find(display);
    if (it != watched().end()) {
      it->second.lost = true;
      return 0;
    }
  }
  return g_previous_io ? g_previous_io(display) : 0;
}

// Called instead of exit() once the handler above has returned.
void on_io_exit(Display* display, void*) {
  std::lock_guard lock(g_mutex);
  auto it = watched().find(display);
  if (it != watched().end()) it->second.lost = true;
}

}  // namespace

void watch_display(Display* display) {
  // A second installation would save our own handlers as the previous ones, and on_error would
  // then call itself without end.
  static std::once_flag installed;
  std::call_once(installed, [] {
    g_previous_error = XSetErrorHandler(on_error);
    g_previous_io = XSetIOErrorHandler(on_io_error);
  });
  {
    std::lock_guard lock(g_mutex);
    // A new display may get the address of a closed one, so old errors and an old loss are wiped.
    watched()[display] = Watched{};
  }
  XSetIOErrorExitHandler(display, on_io_exit, nullptr);
}

void unwatch_display(Display* display) {
  std::lock_guard lock(g_mutex);
  watched().erase(display);
}

std::vector<XErrorRecord> take_display_errors(Display* display) {
  std::lock_guard lock(g_mutex);
  auto it = watched().find(display);
  if (it == watched().end()) return {};
  // Leaves an empty list behind, so an error is handed out once; `lost` stays set.
  return std::exchange(it->second.errors, {});
}

bool display_lost(Display* display) {
  std::lock_guard lock(g_mutex);
  auto it = watched().find(display);
  return it != watched().end() && it->second.lost;
}

}  // namespace velmor::notification
