#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>

#include "app/stage/shareable_windows.hpp"
#include "app/stage/stage_feed.hpp"
#include "detect/installed_app.hpp"
#include "detect/installed_apps.hpp"
#include "framework/paths.hpp"

// After the program's own headers: the X11 headers define macros (Status,
// None, …) that clash with their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmor::app {

namespace {

// Errors on the connections below concern windows that went away while they
// were read; they are ignored there and handed on everywhere else.
std::mutex g_quiet_mutex;
std::set<::Display*> g_quiet_displays;
XErrorHandler g_previous_handler = nullptr;

int on_x_error(::Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(g_quiet_mutex);
    if (g_quiet_displays.count(display)) return 0;
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

::Display* open_quiet_display() {
  static std::once_flag installed;
  std::call_once(installed, [] { g_previous_handler = XSetErrorHandler(on_x_error); });
  ::Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  std::lock_guard lock(g_quiet_mutex);
  g_quiet_displays.insert(display);
  return display;
}

void close_quiet_display(::Display* display) {
  if (!display) return;
  XCloseDisplay(display);
  std::lock_guard lock(g_quiet_mutex);
  g_quiet_displays.erase(display);
}

// The values of a 32-bit property (CARDINAL, WINDOW or ATOM lists).
std::optional<std::vector<unsigned long>> long_property(::Display* d, Window w, Atom property,
                                                        Atom type) {
  Atom actual_type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actual_type, &format, &count,
                         &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::vector<unsigned long>> out;
  if (data && format == 32 && actual_type == type) {
    auto* values = reinterpret_cast<unsigned long*>(data);
    out.emplace(values, values + count);
  }
  if (data) XFree(data);
  return out;
}

class X11TopLevelWindows final : public TopLevelWindows {
 public:
  X11TopLevelWindows() : display_(open_quiet_display()) {
    if (!display_) return;
    auto atom = [&](const char* name) { return XInternAtom(display_, name, False); };
    client_list_ = atom("_NET_CLIENT_LIST_STACKING");
    wm_pid_ = atom("_NET_WM_PID");
    wm_state_ = atom("_NET_WM_STATE");
    hidden_ = atom("_NET_WM_STATE_HIDDEN");
    frame_extents_ = atom("_NET_FRAME_EXTENTS");
    wm_name_ = atom("_NET_WM_NAME");
    utf8_ = atom("UTF8_STRING");
    window_type_ = atom("_NET_WM_WINDOW_TYPE");
    type_desktop_ = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
  }
  ~X11TopLevelWindows() override { close_quiet_display(display_); }

  Result<std::vector<uint32_t>> list() override {
    if (!display_) return fail(std::string("the display cannot be opened"));
    auto stacking = long_property(display_, DefaultRootWindow(display_), client_list_, XA_WINDOW);
    if (!stacking) return fail(std::string("the window manager lists no windows"));
    const auto own = static_cast<uint32_t>(::getpid());
    std::vector<uint32_t> out;
    // The stacking list runs bottom to top; the page wants front to back.
    for (auto it = stacking->rbegin(); it != stacking->rend(); ++it) {
      const auto id = static_cast<uint32_t>(*it);
      if (process_id(id) == own || is_desktop(id)) continue;
      out.push_back(id);
    }
    return out;
  }

  bool is_minimised(uint32_t id) override {
    auto states = long_property(display_, id, wm_state_, XA_ATOM);
    return states && std::find(states->begin(), states->end(), hidden_) != states->end();
  }

  std::optional<uint32_t> process_id(uint32_t id) override {
    auto pid = long_property(display_, id, wm_pid_, XA_CARDINAL);
    if (!pid || pid->empty()) return std::nullopt;
    return static_cast<uint32_t>(pid->front());
  }

  std::optional<FrameSize> frame_size(uint32_t id) override {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, id, &attributes)) return std::nullopt;
    long width = attributes.width, height = attributes.height;
    if (auto extents = long_property(display_, id, frame_extents_, XA_CARDINAL);
        extents && extents->size() == 4) {
      width += static_cast<long>((*extents)[0] + (*extents)[1]);
      height += static_cast<long>((*extents)[2] + (*extents)[3]);
    }
    if (width <= 0 || height <= 0) return std::nullopt;
    return FrameSize{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  }

  std::string app_name(uint32_t id) override {
    auto pid = process_id(id);
    if (!pid) return {};
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/exe", ec);
    if (ec) return {};
    const std::string base = exe.filename().string();
    std::vector<std::string> names = {base};
    XClassHint hint{};
    if (XGetClassHint(display_, id, &hint)) {
      if (hint.res_class) names.emplace_back(hint.res_class);
      if (hint.res_name) names.emplace_back(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      if (hint.res_name) XFree(hint.res_name);
    }
    for (const auto& entry : desktop_entries()) {
      if (!entry.name || entry.name->empty()) continue;
      for (const auto& name : names) {
        if (detect::same_app_id(entry.id, name)) return *entry.name;
      }
    }
    return base;
  }

  std::string title(uint32_t id) override {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(display_, id, wm_name_, 0, 1 << 16, False, utf8_, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 8) {
      out.assign(reinterpret_cast<char*>(data), count);
    } else if (char* name = nullptr; XFetchName(display_, id, &name) && name) {
      out = name;
      XFree(name);
    }
    if (data) XFree(data);
    return out.substr(0, out.find('\0'));
  }

 private:
  bool is_desktop(uint32_t id) {
    auto types = long_property(display_, id, window_type_, XA_ATOM);
    return types && std::find(types->begin(), types->end(), type_desktop_) != types->end();
  }

  // Read once per listing, only when a window reaches the name test.
  const std::vector<detect::InstalledAppEntry>& desktop_entries() {
    if (!entries_) {
      entries_ = detect::desktop_entry_source(framework::process_env, framework::account_home_dir())
                     ->entries();
    }
    return *entries_;
  }

  ::Display* display_;
  Atom client_list_ = 0, wm_pid_ = 0, wm_state_ = 0, hidden_ = 0, frame_extents_ = 0, wm_name_ = 0,
       utf8_ = 0, window_type_ = 0, type_desktop_ = 0;
  std::optional<std::vector<detect::InstalledAppEntry>> entries_;
};

// Finds the fed window in the display's list; capturing its picture is not
// available on this connection, so every capture fails and no frame is sent.
class X11WindowFrames final : public WindowFrames {
 public:
  Result<std::vector<uint32_t>> window_ids() override { return windows_.list(); }
  Result<std::vector<uint8_t>> capture(uint32_t) override {
    return fail(std::string("window capture is not available"));
  }
  Result<JpegFrame> encode_last() override {
    return fail(std::string("window capture is not available"));
  }

 private:
  X11TopLevelWindows windows_;
};

class X11WindowFrameSource final : public WindowFrameSource {
 public:
  std::unique_ptr<WindowFrames> open() override { return std::make_unique<X11WindowFrames>(); }
};

}  // namespace

std::shared_ptr<TopLevelWindows> x11_top_level_windows() {
  return std::make_shared<X11TopLevelWindows>();
}

std::shared_ptr<WindowFrameSource> x11_window_frame_source() {
  return std::make_shared<X11WindowFrameSource>();
}

}  // namespace velmor::app
