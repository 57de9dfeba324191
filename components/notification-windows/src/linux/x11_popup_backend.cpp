// The pop-ups on X11: the UI thread's own connection, override-redirect
// windows (the window manager never moves or focuses them) typed as
// notifications, round corners through the SHAPE extension, translucency
// through _NET_WM_WINDOW_OPACITY for a compositor to apply, and a Cairo
// image surface per window that is drawn off-screen and put on the window
// in one step.
// Our own headers come first: Xlib's macros (Expose, Status, …) would
// otherwise rewrite their names.
#include "paint.hpp"
#include "popup_backend.hpp"
#include "util/log.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <optional>
#include <unordered_map>

#include "system/x_error_trap.hpp"

namespace velmor::notification {

namespace {

constexpr std::string_view kLogTarget = "notification_windows";
constexpr const char* kWindowClass = "BrenlowNotification";
constexpr int kCornerRadius = 8;
constexpr uint8_t kAlpha = 242;
constexpr int kDefaultDpi = 96;

// Keeps one entry in windows_ per X window, keyed by its XID, which also serves as the WindowId;
// that is how events and recorded errors find their window. work_area, pointer_position and create
// open the display on demand, so the object outlives a lost connection. Events leave through
// next_event, which puts recorded losses ahead of what Xlib has queued. No method takes a lock, so
// one thread has to make the calls.
class X11PopupBackend final : public PopupBackend {
 public:
  explicit X11PopupBackend(std::optional<std::string> display_name)
      : display_name_(std::move(display_name)) {
    // This thread has a connection of its own, but Xlib's process-wide parts
    // (error handlers, the resource database) are shared with the main
    // thread's toolkit; libX11 1.8 turns their locking on by itself, this
    // makes sure of it.
    XInitThreads();
    open();
  }

  ~X11PopupBackend() override {
    if (!display_) return;
    for (auto& [id, w] : windows_) release(w, true);
    windows_.clear();
    close();
  }

  std::optional<WorkArea> work_area() override {
    if (!open()) return std::nullopt;
    // _NET_WORKAREA holds x, y, width and height for each desktop; the first four values are the
    // first desktop's.
    auto values = cardinals(DefaultRootWindow(display_), atom("_NET_WORKAREA"), 4);
    if (values.size() < 4 || values[2] == 0 || values[3] == 0) return std::nullopt;
    const auto left = static_cast<int32_t>(values[0]);
    const auto top = static_cast<int32_t>(values[1]);
    // The size becomes edges: 0, 32, 1920, 1048 turns into left 0, top 32, right 1920, bottom
    // 1080.
    return WorkArea{left, top, left + static_cast<int32_t>(values[2]),
                    top + static_cast<int32_t>(values[3])};
  }

  // The value read when the last window was created, 96 before the first; a changed setting shows
  // up with the next window.
  int dpi() override { return dpi_; }

  std::optional<WindowId> create_window(int32_t x, int32_t y, int32_t width,
                                        int32_t height) override {
    return create(x, y, width, height, false);
  }

  void show_window(WindowId id) override {
    if (auto* w = find(id)) XMapRaised(display_, w->xid);
  }

  void move_window(WindowId id, int32_t x, int32_t y, int32_t width, int32_t height) override {
    auto* w = find(id);
    if (!w) return;
    XMoveResizeWindow(display_, w->xid, x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
    // A pure move keeps the mask and the surface size. A resize has to renew both, as the old mask
    // would cut the window at its former outline and Cairo would clip to the former size.
    if (width != w->width || height != w->height) {
      w->width = width;
      w->height = height;
      shape(*w);
      if (w->window_surface) cairo_xlib_surface_set_size(w->window_surface, width, height);
    }
  }

  void destroy_window(WindowId id) override {
    auto it = windows_.find(id);
    if (it == windows_.end()) return;
    // A lost window gives back its surfaces and any menu grab, but no XDestroyWindow is sent for
    // an id the server may no longer know.
    release(it->second, !it->second.lost);
    windows_.erase(it);
  }

  // Draws into the window's image buffer, which lasts between calls, then copies it to the window.
  // With `part` set, the buffer keeps its earlier pixels and just that rectangle is copied, so
  // anything draw changes outside it stays off the screen until a later copy covers it.
  void paint(WindowId id, int32_t width, int32_t height,
             const std::function<void(cairo_t*, bool whole)>& draw,
             std::optional<Rect> part) override {
    auto* w = find(id);
    if (!w || w->lost || width <= 0 || height <= 0) return;
    bool whole = !part;
    if (!w->buffer || cairo_image_surface_get_width(w->buffer) != width ||
        cairo_image_surface_get_height(w->buffer) != height) {
      if (w->buffer) cairo_surface_destroy(w->buffer);
      w->buffer = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
      // A new buffer has no earlier pixels to build on, so a partial request turns into a full
      // one: with a 300x80 buffer and a call for 300x100, draw gets whole = true and `part` is
      // ignored.
      whole = true;
    }
    cairo_t* cr = cairo_create(w->buffer);
    draw(cr, whole);
    cairo_destroy(cr);
    cairo_surface_flush(w->buffer);

    if (!w->window_surface) {
      w->window_surface = cairo_xlib_surface_create(
          display_, w->xid, DefaultVisual(display_, DefaultScreen(display_)), w->width, w->height);
    }
    cairo_t* out = cairo_create(w->window_surface);
    // `whole` can be false here just when `part` has a value, which makes the dereferences below
    // valid.
    if (!whole) {
      cairo_rectangle(out, part->x, part->y, part->w, part->h);
      cairo_clip(out);
    }
    cairo_set_operator(out, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(out, w->buffer, 0, 0);
    cairo_paint(out);
    cairo_destroy(out);
    cairo_surface_flush(w->window_surface);
  }

  std::optional<WindowId> create_menu_window(int32_t x, int32_t y, int32_t width,
                                             int32_t height) override {
    auto id = create(x, y, width, height, true);
    if (!id) return std::nullopt;
    // A pointer grab fails on a window that is not viewable, so mapping comes first. An
    // override-redirect window is mapped without the window manager stepping in, so there is no
    // need to wait for it.
    XMapRaised(display_, static_cast<Window>(*id));
    // Held so that a click elsewhere or Escape reaches the menu; our own
    // windows still get their own events.
    const unsigned mask =
        ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask;
    XGrabPointer(display_, static_cast<Window>(*id), True, mask, GrabModeAsync, GrabModeAsync, None,
                 None, CurrentTime);
    XGrabKeyboard(display_, static_cast<Window>(*id), True, GrabModeAsync, GrabModeAsync,
                  CurrentTime);
    return id;
  }

  std::optional<std::pair<int32_t, int32_t>> pointer_position() override {
    if (!open()) return std::nullopt;
    Window root, child;
    int root_x, root_y, win_x, win_y;
    unsigned mask;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &root_x, &root_y,
                       &win_x, &win_y, &mask)) {
      return std::nullopt;
    }
    return std::pair{root_x, root_y};
  }

  // -1 while there is no display, which wait_for_work takes as no connection to watch.
  int connection_fd() override { return display_ ? ConnectionNumber(display_) : -1; }

  // Returns losses first, then translated X events, and nullopt once both run dry. XPending may
  // read from the socket and so bring in errors or find the connection dead, hence the second
  // collect_errors. For a dead connection that call closes the display and queues DisplayLost; the
  // next pass returns it, and a later call finds no display and ends with nullopt.
  std::optional<BackendEvent> next_event() override {
    for (;;) {
      collect_errors();
      if (!pending_.empty()) {
        BackendEvent event = std::move(pending_.front());
        pending_.pop_front();
        return event;
      }
      if (!display_ || XPending(display_) == 0) {
        collect_errors();
        if (pending_.empty()) return std::nullopt;
        continue;
      }
      XEvent xe;
      XNextEvent(display_, &xe);
      if (auto event = translate(xe)) return event;
    }
  }

  void flush() override {
    if (display_) XFlush(display_);
  }

 private:
  struct XWindowState {
    Window xid = 0;
    int32_t width = 0, height = 0;
    bool menu = false;
    // Set once an error or a DestroyNotify from outside hits the window; painting and shaping then
    // stop, but the entry stays until destroy_window or the loss of the display removes it.
    bool lost = false;
    cairo_surface_t* buffer = nullptr;
    cairo_surface_t* window_surface = nullptr;
  };

  // Opens the display when it is not open (at start, after it was lost).
  bool open() {
    if (display_) return true;
    display_ = XOpenDisplay(display_name_ ? display_name_->c_str() : nullptr);
    if (!display_) {
      // One warning per outage: further failed attempts stay quiet until an open succeeds.
      if (!open_failure_logged_) {
        log::warn(kLogTarget, "notification_display_unavailable",
                  {log::f("display",
                          display_name_.value_or(getenv("DISPLAY") ? getenv("DISPLAY") : ""))});
        open_failure_logged_ = true;
      }
      return false;
    }
    open_failure_logged_ = false;
    errors_.emplace(display_, system::ConnectionLoss::Recorded);
    int event_base, error_base;
    has_shape_ = XShapeQueryExtension(display_, &event_base, &error_base);
    return true;
  }

  // Windows and their surfaces have to be released before this, as they use the display. The trap
  // was built on the display too, so it goes first.
  void close() {
    errors_.reset();
    XCloseDisplay(display_);
    display_ = nullptr;
    // Atom numbers belong to one run of the server; a reopened display may give other numbers to
    // the same names.
    atoms_.clear();
  }

  Atom atom(const char* name) {
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
    const Atom a = XInternAtom(display_, name, False);
    atoms_.emplace(name, a);
    return a;
  }

  std::vector<unsigned long> cardinals(Window w, Atom property, long count) {
    std::vector<unsigned long> out;
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, w, property, 0, count, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success &&
        data && format == 32) {
      // Xlib hands out format-32 items as C longs, 8 bytes each on 64-bit Linux, so a uint32_t
      // pointer would read them wrongly.
      auto* values = reinterpret_cast<unsigned long*>(data);
      out.assign(values, values + items);
    }
    if (data) XFree(data);
    return out;
  }

  // Xft.dpi from the display's resources; 96 when unset.
  int read_dpi() {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    int dpi = kDefaultDpi;
    // Read from the root window, because the resource string Xlib itself keeps dates from when the
    // display was opened. The length counts 32-bit units, so 1 << 20 allows for 4 MiB.
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER, 0, 1 << 20,
                           False, XA_STRING, &type, &format, &items, &after, &data) == Success &&
        data) {
      XrmInitialize();
      if (XrmDatabase db = XrmGetStringDatabase(reinterpret_cast<char*>(data))) {
        char* kind = nullptr;
        XrmValue value;
        if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &kind, &value) && value.addr) {
          const double parsed = std::strtod(value.addr, nullptr);
          // Text that is not a number parses as 0 and leaves 96; "120" gives 120, and "120.7" is
          // cut to 120.
          if (parsed > 0 && parsed < 10000) dpi = static_cast<int>(parsed);
        }
        XrmDestroyDatabase(db);
      }
    }
    if (data) XFree(data);
    return dpi;
  }

  // The pointer holds until the entry is erased; collect_errors may clear the whole map, so keep
  // none across next_event.
  XWindowState* find(WindowId id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second;
  }

  // Makes an unmapped window and its entry; the properties are set before the caller maps it, so
  // they count from its first appearance. XCreateWindow hands back an id without waiting for the
  // server: a refusal arrives later as a recorded error and turns into WindowLost.
  std::optional<WindowId> create(int32_t x, int32_t y, int32_t width, int32_t height, bool menu) {
    if (!open() || width <= 0 || height <= 0) return std::nullopt;
    dpi_ = read_dpi();
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = (kBackground.r << 16) | (kBackground.g << 8) | kBackground.b;
    attrs.border_pixel = 0;
    attrs.event_mask = ExposureMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask |
                       ButtonPressMask | ButtonReleaseMask | KeyPressMask | StructureNotifyMask;
    const Window xid =
        XCreateWindow(display_, RootWindow(display_, screen), x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &attrs);
    if (xid == 0) return std::nullopt;

    XClassHint class_hint;
    std::string res_name = menu ? "options-menu" : "notification";
    class_hint.res_name = res_name.data();
    class_hint.res_class = const_cast<char*>(kWindowClass);
    XSetClassHint(display_, xid, &class_hint);
    XWMHints hints{};
    hints.flags = InputHint;
    // The window does not ask for keyboard focus; a menu gets its keys through the grab.
    hints.input = False;
    XSetWMHints(display_, xid, &hints);
    Atom type = atom(menu ? "_NET_WM_WINDOW_TYPE_POPUP_MENU" : "_NET_WM_WINDOW_TYPE_NOTIFICATION");
    XChangeProperty(display_, xid, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
    Atom states[] = {atom("_NET_WM_STATE_ABOVE"), atom("_NET_WM_STATE_SKIP_TASKBAR"),
                     atom("_NET_WM_STATE_SKIP_PAGER")};
    XChangeProperty(display_, xid, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states), 3);
    // 0xFFFFFFFF / 255 is 0x01010101, so 242 gives 0xF2F2F2F2, about 95% opaque. Dividing first
    // keeps the product within 32 bits. The variable is a long because Xlib reads format-32 data
    // as longs.
    unsigned long opacity = 0xFFFFFFFFul / 255 * kAlpha;
    XChangeProperty(display_, xid, atom("_NET_WM_WINDOW_OPACITY"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&opacity), 1);
    unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display_, xid, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);

    XWindowState& w = windows_[xid];
    w.xid = xid;
    w.width = width;
    w.height = height;
    w.menu = menu;
    shape(w);
    return static_cast<WindowId>(xid);
  }

  // Builds a one-bit mask from two overlapping bars and four corner circles. For 300x100, d is 16:
  // one bar starts at x = 8 and is 284 wide at full height, the other starts at y = 8 and is 84
  // high at full width, and the circles' boxes start at (0,0), (284,0), (0,84) and (284,84).
  // Without the extension the window stays rectangular.
  void shape(const XWindowState& w) {
    if (!has_shape_ || w.lost) return;
    const int d = 2 * kCornerRadius;
    const Pixmap mask = XCreatePixmap(display_, w.xid, static_cast<unsigned>(w.width),
                                      static_cast<unsigned>(w.height), 1);
    GC gc = XCreateGC(display_, mask, 0, nullptr);
    // A new pixmap's contents are undefined, so it is cleared first.
    XSetForeground(display_, gc, 0);
    XFillRectangle(display_, mask, gc, 0, 0, w.width, w.height);
    XSetForeground(display_, gc, 1);
    XFillRectangle(display_, mask, gc, kCornerRadius, 0, w.width - d, w.height);
    XFillRectangle(display_, mask, gc, 0, kCornerRadius, w.width, w.height - d);
    for (const auto& [cx, cy] :
         {std::pair{0, 0}, {w.width - d, 0}, {0, w.height - d}, {w.width - d, w.height - d}}) {
      XFillArc(display_, mask, gc, cx, cy, d, d, 0, 360 * 64);
    }
    // The server keeps its own copy of the region, so the mask can be freed right away.
    XShapeCombineMask(display_, w.xid, ShapeBounding, 0, 0, mask, ShapeSet);
    XFreeGC(display_, gc);
    XFreePixmap(display_, mask);
  }

  // Surfaces go before the window they draw on. Callers pass destroy = false when the window or
  // the connection is already gone; erasing the entry is left to them.
  void release(XWindowState& w, bool destroy) {
    if (w.buffer) cairo_surface_destroy(w.buffer);
    if (w.window_surface) cairo_surface_destroy(w.window_surface);
    w.buffer = w.window_surface = nullptr;
    if (w.menu && display_) {
      XUngrabPointer(display_, CurrentTime);
      XUngrabKeyboard(display_, CurrentTime);
    }
    if (destroy && display_) XDestroyWindow(display_, w.xid);
  }

  // Errors recorded for our connection become the loss of the window they
  // hit; a lost connection drops every window and is reopened on the next
  // pop-up.
  void collect_errors() {
    if (!display_) return;
    for (const auto& error : errors_->take_errors()) {
      auto* w = find(error.resource);
      // The first error on a window yields one WindowLost; repeats, and errors on ids not in
      // windows_, such as a pixmap's, are just logged.
      if (w && !w->lost) {
        w->lost = true;
        pending_.push_back(lost_event(error.resource, error.text));
      } else {
        log::debug(kLogTarget, "notification_x_error",
                   {log::f("resource", static_cast<uint64_t>(error.resource)),
                    log::f("error", error.text)});
      }
    }
    if (errors_->lost()) {
      for (auto& [id, w] : windows_) release(w, false);
      windows_.clear();
      close();
      // Losses of single windows mean nothing once all are gone, so DisplayLost replaces whatever
      // was queued.
      pending_.clear();
      BackendEvent event;
      event.kind = BackendEvent::Kind::DisplayLost;
      event.detail = "the connection to the display was lost";
      pending_.push_back(std::move(event));
    }
  }

  static BackendEvent lost_event(WindowId id, std::string detail) {
    BackendEvent event;
    event.kind = BackendEvent::Kind::WindowLost;
    event.window = id;
    event.detail = std::move(detail);
    return event;
  }

  std::optional<BackendEvent> translate(const XEvent& xe) {
    BackendEvent event;
    event.window = static_cast<WindowId>(xe.xany.window);
    switch (xe.type) {
      case Expose:
        // count tells how many Expose events follow: for 2, 1, 0 the last alone causes a Redraw.
        if (xe.xexpose.count != 0) return std::nullopt;
        event.kind = BackendEvent::Kind::Redraw;
        return event;
      case MotionNotify:
        event.kind = BackendEvent::Kind::PointerMoved;
        event.x = xe.xmotion.x;
        event.y = xe.xmotion.y;
        return event;
      case EnterNotify:
        event.kind = BackendEvent::Kind::PointerMoved;
        event.x = xe.xcrossing.x;
        event.y = xe.xcrossing.y;
        return event;
      case LeaveNotify:
        // With NotifyInferior the pointer went into a child window and is still inside this one.
        if (xe.xcrossing.detail == NotifyInferior) return std::nullopt;
        event.kind = BackendEvent::Kind::PointerLeft;
        return event;
      case ButtonPress:
      case ButtonRelease:
        event.kind =
            xe.type == ButtonPress ? BackendEvent::Kind::ButtonDown : BackendEvent::Kind::ButtonUp;
        event.x = xe.xbutton.x;
        event.y = xe.xbutton.y;
        event.button = xe.xbutton.button;
        return event;
      case KeyPress: {
        event.kind = BackendEvent::Kind::KeyDown;
        // XLookupKeysym takes a non-const pointer, hence the copy. Index 0 is the unshifted
        // symbol, so Shift does not change the match.
        XKeyEvent key = xe.xkey;
        switch (XLookupKeysym(&key, 0)) {
          case XK_Escape:
            event.key = BackendEvent::KeyName::Escape;
            break;
          case XK_Up:
            event.key = BackendEvent::KeyName::Up;
            break;
          case XK_Down:
            event.key = BackendEvent::KeyName::Down;
            break;
          case XK_Return:
          case XK_KP_Enter:
            event.key = BackendEvent::KeyName::Return;
            break;
          default:
            event.key = BackendEvent::KeyName::Other;
        }
        return event;
      }
      case DestroyNotify: {
        // Our own destroyed windows are already forgotten.
        const WindowId id = static_cast<WindowId>(xe.xdestroywindow.window);
        auto* w = find(id);
        // A window whose loss was already reported through an error is not reported twice.
        if (!w || w->lost) return std::nullopt;
        w->lost = true;
        return lost_event(id, "the window was destroyed by another client");
      }
      default:
        return std::nullopt;
    }
  }

  std::optional<std::string> display_name_;
  Display* display_ = nullptr;
  // Catches the errors of display_ while it is open.
  std::optional<system::XErrorTrap> errors_;
  bool has_shape_ = false;
  bool open_failure_logged_ = false;
  int dpi_ = kDefaultDpi;
  std::unordered_map<std::string, Atom> atoms_;
  std::unordered_map<WindowId, XWindowState> windows_;
  // Losses waiting for next_event; X events are not queued here but returned straight from
  // translate.
  std::deque<BackendEvent> pending_;
};

}  // namespace

std::unique_ptr<PopupBackend> x11_popup_backend(std::optional<std::string> display_name) {
  return std::make_unique<X11PopupBackend>(std::move(display_name));
}

}  // namespace velmor::notification
