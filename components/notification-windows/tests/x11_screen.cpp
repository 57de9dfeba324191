/*
 * Drives and observes an X display from outside the program under test, over a connection of its
 * own. Windows are found by their class under the root window, pixels are read back from the root,
 * and input is faked through the XTest extension, so it reaches the program as real input would.
 * Requests that change something end with XSync, which waits for the server but not for the
 * program's reaction; callers have to poll for that.
 */
#include "x11_screen.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

namespace velmor::notification::testing {

Picture::Pixel Picture::at(int x, int y) const {
  // Rows follow each other without padding, three bytes per pixel: at width 360, (6, 13) starts at
  // byte (13 * 360 + 6) * 3 = 14058. Coordinates are not checked and must lie inside the picture.
  const size_t i = (static_cast<size_t>(y) * width + x) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

int Picture::dark_pixels(int x, int y, int w, int h, int level) const {
  int n = 0;
  for (int row = y; row < y + h; ++row) {
    // Green alone stands in for brightness; a pixel counts when its green value is strictly below
    // `level`.
    for (int col = x; col < x + w; ++col) n += at(col, row).g < level;
  }
  return n;
}

int Picture::run_of(int x, int y, Pixel colour) const {
  int n = 0;
  while (x + n < width && at(x + n, y) == colour) ++n;
  return n;
}

bool Picture::save_png(const std::string& path) const {
  // The pixbuf borrows the bytes of `rgb` without copying or freeing them, so it must be released
  // before the picture goes.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width,
                                               height, width * 3, nullptr, nullptr);
  if (!pixbuf) return false;
  const bool ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return ok;
}

namespace {

// The test's own requests may name windows that the program has just
// destroyed; such errors are expected and must not end the test.
int ignore_error(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

// Without a name Xlib takes the display from DISPLAY. If it cannot be opened, display_ is null and
// the other calls must not be made.
TestScreen::TestScreen(std::optional<std::string> display)
    : display_(XOpenDisplay(display ? display->c_str() : nullptr)) {
  // Xlib has one error handler for the whole process, so it is installed once, by the first
  // TestScreen, and also covers connections opened elsewhere in the program.
  static const bool installed = (XSetErrorHandler(ignore_error), true);
  (void)installed;
}

TestScreen::~TestScreen() {
  if (display_) XCloseDisplay(display_);
}

std::optional<ScreenRect> TestScreen::work_area() {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::optional<ScreenRect> out;
  // Empty when no window manager has set the property. It holds x, y, width and height for each
  // desktop; the first four values are read.
  if (XGetWindowProperty(display_, DefaultRootWindow(display_),
                         XInternAtom(display_, "_NET_WORKAREA", False), 0, 4, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success &&
      data && format == 32 && count >= 4) {
    // Xlib delivers items of format 32 as longs, even where a long has 64 bits, so reading them as
    // 32-bit integers would give wrong values.
    auto* v = reinterpret_cast<unsigned long*>(data);
    out = ScreenRect{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                     static_cast<int>(v[3])};
  }
  if (data) XFree(data);
  return out;
}

std::vector<ScreenWindow> TestScreen::windows(const std::string& instance) {
  std::vector<ScreenWindow> out;
  Window root, parent;
  Window* children = nullptr;
  unsigned count = 0;
  XSync(display_, False);
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
    return out;
  // Only direct children of the root are looked at, so x and y in the attributes are already
  // screen coordinates. A window may vanish between these requests; the failed call then just
  // skips it.
  for (unsigned i = 0; i < count; ++i) {
    XClassHint hint{};
    if (!XGetClassHint(display_, children[i], &hint)) continue;
    const bool ours = std::string(hint.res_class ? hint.res_class : "") == "BrenlowNotification" &&
                      std::string(hint.res_name ? hint.res_name : "") == instance;
    XFree(hint.res_name);
    XFree(hint.res_class);
    XWindowAttributes attrs;
    if (!ours || !XGetWindowAttributes(display_, children[i], &attrs) ||
        attrs.map_state != IsViewable) {
      continue;
    }
    out.push_back({children[i], {attrs.x, attrs.y, attrs.width, attrs.height}});
  }
  if (children) XFree(children);
  // The server lists windows in stacking order; sorting by the upper edge lets callers index the
  // column from the top.
  std::sort(out.begin(), out.end(),
            [](const ScreenWindow& a, const ScreenWindow& b) { return a.rect.y < b.rect.y; });
  return out;
}

Picture TestScreen::capture(const ScreenRect& area) {
  Picture p;
  // Reading from the root gives what is visible on the screen, including anything that covers a
  // pop-up. The area must lie wholly on the screen, otherwise the request fails and the picture is
  // returned unfilled.
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), area.x, area.y,
                            static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                            AllPlanes, ZPixmap);
  if (!image) return p;
  p.width = area.width;
  p.height = area.height;
  p.rgb.reserve(static_cast<size_t>(p.width) * p.height * 3);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const unsigned long px = XGetPixel(image, x, y);
      // The shifts expect 8 bits per channel with red on top: 0xF5C25C gives 245, 194, 92.
      p.rgb.push_back(static_cast<uint8_t>((px & image->red_mask) >> 16));
      p.rgb.push_back(static_cast<uint8_t>((px & image->green_mask) >> 8));
      p.rgb.push_back(static_cast<uint8_t>(px & image->blue_mask));
    }
  }
  XDestroyImage(image);
  return p;
}

void TestScreen::move_pointer(int x, int y) {
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XSync(display_, False);
}

void TestScreen::click(int x, int y, unsigned button) {
  // Button events take place wherever the pointer is, so it must be moved first. It stays there
  // afterwards and goes on hovering.
  move_pointer(x, y);
  XTestFakeButtonEvent(display_, button, True, CurrentTime);
  XTestFakeButtonEvent(display_, button, False, CurrentTime);
  XSync(display_, False);
}

void TestScreen::press_key(const std::string& keysym_name) {
  // The key goes to whichever window has the keyboard focus, not to one chosen here.
  const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym_name.c_str()));
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  XSync(display_, False);
}

void TestScreen::destroy(unsigned long window) {
  // X lets any client destroy a window by its id, so this needs no help from the program that
  // created it.
  XDestroyWindow(display_, window);
  XSync(display_, False);
}

}  // namespace velmor::notification::testing
