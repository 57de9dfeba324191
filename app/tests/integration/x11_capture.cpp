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

// Reads a property made of 32-bit items, such as windows, atoms or cardinals. The result is empty
// when the name is unknown to the display, the window lacks the property, or its type or format
// differs, so callers need no separate error path.
std::vector<unsigned long> property_list(Display* dpy, Window w, const char* name, Atom type) {
  Atom atom = XInternAtom(dpy, name, True);
  std::vector<unsigned long> out;
  if (atom == 0) return out;
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so at most 4096 items are read. Xlib hands out format
  // 32 items as C longs, 8 bytes each on 64-bit Linux, which is why the data is read as unsigned
  // long and not as uint32_t.
  if (XGetWindowProperty(dpy, w, atom, 0, 4096, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data && format == 32) {
    auto* values = reinterpret_cast<unsigned long*>(data);
    out.assign(values, values + count);
  }
  if (data) XFree(data);
  return out;
}

// Reads up to 1024 units of 4 bytes, so a title is cut after 4096 bytes. A window without a UTF-8
// title gives an empty string.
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

// The weights add up to 1000, so white stays 255, and pure red gives 299 * 255 / 1000 = 76. The
// comparison is strict: with a limit of 76 that red is not counted, with 77 it is.
size_t Capture::count_darker_than(int luma) const {
  size_t n = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    const int y = (299 * rgb[i] + 587 * rgb[i + 1] + 114 * rgb[i + 2]) / 1000;
    if (y < luma) ++n;
  }
  return n;
}

// The top 5 bits of each channel are packed into one 15-bit key, so near shades fall together. For
// example (255, 128, 7) becomes 31, 16, 0 and the key 32256.
size_t Capture::distinct_colours() const {
  std::set<uint32_t> colours;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    colours.insert(((rgb[i] >> 3) << 10) | ((rgb[i + 1] >> 3) << 5) | (rgb[i + 2] >> 3));
  }
  return colours.size();
}

// The pixbuf borrows the bytes of rgb without copying or freeing them, so it must be released
// before the Capture goes. Rows are width * 3 bytes long, with no padding.
bool Capture::save_png(const std::string& path) const {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8,
                                               static_cast<int>(width), static_cast<int>(height),
                                               static_cast<int>(width * 3), nullptr, nullptr);
  if (!pixbuf) return false;
  const bool ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return ok;
}

namespace {

// Copies the pixels row by row into the packed order that Capture describes. The shifts expect 8
// bits a channel with red highest: pixel 0x336699 gives 0x33, 0x66, 0x99.
std::optional<Capture> capture_of(Display* dpy, Window w, unsigned width, unsigned height) {
  XImage* image = XGetImage(dpy, w, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  Capture c;
  c.width = width;
  c.height = height;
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
  return c;
}

// The viewable client window of `pid` titled `title` (0 when none), with its
// attributes.
Window client_of(Display* dpy, int pid, const std::string& title, XWindowAttributes& attrs) {
  const Window root = DefaultRootWindow(dpy);
  for (unsigned long w : property_list(dpy, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
    auto pids = property_list(dpy, w, "_NET_WM_PID", XA_CARDINAL);
    // The title is asked for only once the process matches, and it must be equal in full.
    if (pids.empty() || static_cast<int>(pids[0]) != pid || title_of(dpy, w) != title) continue;
    // A hidden window is passed over and the search goes on, since the same process may have
    // another with that title. Callers may use attrs only when the result is not 0.
    if (!XGetWindowAttributes(dpy, w, &attrs) || attrs.map_state != IsViewable) continue;
    return w;
  }
  return 0;
}

std::vector<std::string> atom_names(Display* dpy, Window w, const char* property) {
  std::vector<std::string> out;
  for (unsigned long atom : property_list(dpy, w, property, XA_ATOM)) {
    if (char* name = XGetAtomName(dpy, atom)) {
      out.emplace_back(name);
      XFree(name);
    }
  }
  return out;
}

}  // namespace

// Each call opens its own connection to the display named by the environment and closes it before
// returning; the result holds copied pixels and needs no open display.
std::optional<Capture> capture_window_of(int pid, const std::string& title) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return std::nullopt;
  std::optional<Capture> out;
  XWindowAttributes attrs;
  if (Window w = client_of(dpy, pid, title, attrs)) {
    out = capture_of(dpy, w, attrs.width, attrs.height);
  }
  XCloseDisplay(dpy);
  return out;
}

// The root window spans the screen, so its image includes the windows shown on it.
std::optional<Capture> capture_screen() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return std::nullopt;
  const Window root = DefaultRootWindow(dpy);
  XWindowAttributes attrs;
  std::optional<Capture> out;
  if (XGetWindowAttributes(dpy, root, &attrs))
    out = capture_of(dpy, root, attrs.width, attrs.height);
  XCloseDisplay(dpy);
  return out;
}

std::optional<FramedWindow> framed_window_of(int pid, const std::string& title) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return std::nullopt;
  std::optional<FramedWindow> out;
  XWindowAttributes attrs;
  if (Window w = client_of(dpy, pid, title, attrs)) {
    FramedWindow f;
    Window child = 0;
    // The position in attrs is relative to the parent, which may be the window manager's frame.
    // Translating the window's own (0, 0) to the root gives the place on the screen.
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &f.x, &f.y, &child);
    f.width = static_cast<unsigned>(attrs.width);
    f.height = static_cast<unsigned>(attrs.height);
    auto extents = property_list(dpy, w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    // The four values come in the order left, right, top, bottom. Without them the fields stay 0
    // and the frame equals the content: x = 100 with left = 4 gives a frame starting at 96,
    // without extents at 100.
    if (extents.size() == 4) {
      f.left = static_cast<long>(extents[0]);
      f.right = static_cast<long>(extents[1]);
      f.top = static_cast<long>(extents[2]);
      f.bottom = static_cast<long>(extents[3]);
    }
    f.allowed_actions = atom_names(dpy, w, "_NET_WM_ALLOWED_ACTIONS");
    out = std::move(f);
  }
  XCloseDisplay(dpy);
  return out;
}

}  // namespace velmor::app::testing
