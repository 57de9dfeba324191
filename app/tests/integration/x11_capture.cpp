// Kept apart from the tests: the X11 headers define macros that clash with
// the program's own names.
#include "x11_capture.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <set>

namespace velmor::app::testing {

namespace {

std::vector<unsigned long> property_list(Display* dpy, Window w, const char* name, Atom type) {
  Atom atom = XInternAtom(dpy, name, True);
  std::vector<unsigned long> out;
  if (atom == 0) return out;
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, atom, 0, 4096, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data && format == 32) {
    auto* values = reinterpret_cast<unsigned long*>(data);
    out.assign(values, values + count);
  }
  if (data) XFree(data);
  return out;
}

std::string title_of(Display* dpy, Window w) {
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom name = XInternAtom(dpy, "_NET_WM_NAME", False);
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(dpy, w, name, 0, 1024, False, utf8, &actual, &format, &count, &after,
                         &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  return title;
}

}  // namespace

size_t Capture::count_darker_than(int luma) const {
  size_t n = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    const int y = (299 * rgb[i] + 587 * rgb[i + 1] + 114 * rgb[i + 2]) / 1000;
    if (y < luma) ++n;
  }
  return n;
}

size_t Capture::distinct_colours() const {
  std::set<uint32_t> colours;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    colours.insert(((rgb[i] >> 3) << 10) | ((rgb[i + 1] >> 3) << 5) | (rgb[i + 2] >> 3));
  }
  return colours.size();
}

bool Capture::save_png(const std::string& path) const {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8,
                                               static_cast<int>(width), static_cast<int>(height),
                                               static_cast<int>(width * 3), nullptr, nullptr);
  if (!pixbuf) return false;
  const bool ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return ok;
}

std::optional<Capture> capture_window_of(int pid, const std::string& title) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return std::nullopt;
  std::optional<Capture> out;
  const Window root = DefaultRootWindow(dpy);
  for (unsigned long w : property_list(dpy, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
    auto pids = property_list(dpy, w, "_NET_WM_PID", XA_CARDINAL);
    if (pids.empty() || static_cast<int>(pids[0]) != pid || title_of(dpy, w) != title) continue;
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, w, &attrs) || attrs.map_state != IsViewable) continue;
    XImage* image = XGetImage(dpy, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    if (!image) continue;
    Capture c;
    c.width = attrs.width;
    c.height = attrs.height;
    c.rgb.reserve(c.width * c.height * 3);
    for (unsigned y = 0; y < c.height; ++y) {
      for (unsigned x = 0; x < c.width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        c.rgb.push_back((p & image->red_mask) >> 16);
        c.rgb.push_back((p & image->green_mask) >> 8);
        c.rgb.push_back(p & image->blue_mask);
      }
    }
    XDestroyImage(image);
    out = std::move(c);
    break;
  }
  XCloseDisplay(dpy);
  return out;
}

}  // namespace velmor::app::testing
