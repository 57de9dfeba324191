// Kept apart: the X11 headers define macros (Status, None, …) that clash with
// the program's own names.
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

#include <optional>
#include <string>

namespace velmor::framework::detail {

// Gives the RandR name of a monitor's output, or nullopt on a display that is not X11 or when a
// lookup fails.
std::optional<std::string> x11_output_name(GdkDisplay* display, int monitor_index) {
  if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GdkScreen* screen = gdk_display_get_default_screen(display);
  XID output = gdk_x11_screen_get_monitor_output(screen, monitor_index);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!output) return std::nullopt;
  Display* xd = GDK_DISPLAY_XDISPLAY(display);
  // The Current variant returns what the server already knows and does not probe the hardware
  // again, which can be slow.
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(xd, DefaultRootWindow(xd));
  if (!res) return std::nullopt;
  std::optional<std::string> name;
  if (XRROutputInfo* info = XRRGetOutputInfo(xd, res, output)) {
    // Copied by length, and before the info that owns the characters is freed.
    name = std::string(info->name, static_cast<size_t>(info->nameLen));
    XRRFreeOutputInfo(info);
  }
  XRRFreeScreenResources(res);
  return name;
}

void x11_send_gravity(GdkWindow* window, GdkGravity gravity) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  Display* xd = GDK_WINDOW_XDISPLAY(window);
  XSizeHints* hints = XAllocSizeHints();
  if (!hints) return;
  long supplied = 0;
  // Setting the hints replaces the whole property, so the present ones are read first to keep size
  // limits and the like. With none to read, the flags start empty.
  if (!XGetWMNormalHints(xd, GDK_WINDOW_XID(window), hints, &supplied)) hints->flags = 0;
  // GDK's gravities have the values of X11's.
  hints->win_gravity = static_cast<int>(gravity);
  hints->flags |= PWinGravity;
  XSetWMNormalHints(xd, GDK_WINDOW_XID(window), hints);
  XFree(hints);
}

}  // namespace velmor::framework::detail
