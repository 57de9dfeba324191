
#include <mutex>

#include "app/stage/displays.hpp"

// After the program's own headers: the X11 headers define macros (Status,
// None, …) that clash with their names.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace velmor::app {

namespace {

// Reads the monitors on a connection of its own, so any thread may ask.
class XrandrDisplays final : public Displays {
 public:
  explicit XrandrDisplays(const framework::AppHandle& app) : app_(app) {}
  ~XrandrDisplays() override {
    if (display_) XCloseDisplay(display_);
  }

  Result<std::vector<Monitor>> monitors() override {
    const double scale = toolkit_scale();
    std::lock_guard lock(m_);
    auto list = read(scale);
    if (!list) return fail(list.error().text);
    std::vector<Monitor> out;
    for (auto& [monitor, primary] : *list) out.push_back(std::move(monitor));
    return out;
  }

  std::optional<Monitor> primary() override {
    const double scale = toolkit_scale();
    std::lock_guard lock(m_);
    auto list = read(scale);
    if (!list) return std::nullopt;
    for (auto& [monitor, primary] : *list) {
      if (primary) return monitor;
    }
    return std::nullopt;
  }

  std::optional<Monitor> pointer_monitor() override {
    const double scale = toolkit_scale();
    std::lock_guard lock(m_);
    auto list = read(scale);
    if (!list) return std::nullopt;
    ::Window root_return = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root_return, &child, &x, &y, &wx,
                       &wy, &mask)) {
      return std::nullopt;  // the pointer is on another screen
    }
    for (auto& [monitor, primary] : *list) {
      const auto& at = monitor.position;
      if (x >= at.x && y >= at.y && x < at.x + static_cast<int>(monitor.size.width) &&
          y < at.y + static_cast<int>(monitor.size.height)) {
        return monitor;
      }
    }
    return std::nullopt;
  }

 private:
  Result<std::vector<std::pair<Monitor, bool>>> read(double scale) {
    if (!display_) display_ = XOpenDisplay(nullptr);
    if (!display_) return fail(std::string("the display cannot be opened"));
    int n = 0;
    XRRMonitorInfo* info = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &n);
    if (!info) return fail(std::string("the display's monitors cannot be read"));
    std::vector<std::pair<Monitor, bool>> out;
    for (int i = 0; i < n; ++i) {
      Monitor m;
      if (info[i].name) {
        if (char* name = XGetAtomName(display_, info[i].name)) {
          m.name = std::string(name);
          XFree(name);
        }
      }
      m.position = {info[i].x, info[i].y};
      m.size = {static_cast<unsigned>(info[i].width), static_cast<unsigned>(info[i].height)};
      m.scale_factor = scale;
      out.emplace_back(std::move(m), info[i].primary != 0);
    }
    XRRFreeMonitors(info);
    return out;
  }

  // The windowing toolkit scales every monitor of an X display alike. Asked
  // before the connection's lock is taken: the toolkit answers on the main
  // thread, which may itself be waiting for that lock.
  double toolkit_scale() const {
    const framework::AppHandle app = app_.lock();
    if (!app) return 1.0;
    for (const auto& m : app.monitors()) {
      if (m.scale_factor > 0) return m.scale_factor;
    }
    return 1.0;
  }

  framework::WeakAppHandle app_;
  std::mutex m_;
  ::Display* display_ = nullptr;
};

}  // namespace

std::shared_ptr<Displays> xrandr_displays(const framework::AppHandle& app) {
  return std::make_shared<XrandrDisplays>(app);
}

}  // namespace velmor::app
