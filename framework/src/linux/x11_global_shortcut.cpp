// Global shortcuts on X11: a passive key grab on the root window. The grab
// is made once for each combination of the lock modifiers, because X matches
// the modifier state exactly and Caps Lock or Num Lock would otherwise hide
// the shortcut.
#include <map>
#include <mutex>
#include <vector>

#include "../core.hpp"
#include "framework/plugins/global_shortcut.hpp"

// Xlib's names last: its `Status` macro would hide the result type.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status

namespace velmor::framework {

namespace {

// The lock modifiers: Caps Lock and Num Lock (Mod2 on every common layout).
constexpr unsigned kLockMasks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kIgnoredMasks = LockMask | Mod2Mask;

unsigned x11_modifiers(uint32_t modifiers) {
  unsigned out = 0;
  if (modifiers & kModAlt) out |= Mod1Mask;
  if (modifiers & kModShift) out |= ShiftMask;
  if (modifiers & kModControl) out |= ControlMask;
  if (modifiers & kModSuper) out |= Mod4Mask;
  return out;
}

KeySym letter_keysym(KeyCode key) {
  const auto code = static_cast<uint32_t>(key);
  const auto a = static_cast<uint32_t>(KeyCode::KeyA);
  if (code < a || code > static_cast<uint32_t>(KeyCode::KeyZ)) return NoSymbol;
  return XK_a + static_cast<KeySym>(code - a);
}

struct Grab {
  Shortcut shortcut;
  unsigned x_modifiers = 0;
  ::KeyCode x_key = 0;
  bool pressed = false;
};

class X11GlobalShortcuts final : public GlobalShortcutPlugin {
 public:
  explicit X11GlobalShortcuts(ShortcutHandler handler) : handler_(std::move(handler)) {}

  ~X11GlobalShortcuts() override {
    if (!on_main_thread()) return;
    ungrab_all();
    if (filter_installed_) gdk_window_remove_filter(nullptr, filter, this);
  }

  velmor::Status setup(AppHandle& app) override {
    core_ = app.core();
    return {};
  }

  Status register_shortcut(AppHandle app, const Shortcut& shortcut) override {
    if (core_.expired()) core_ = app.core();
    return detail::run_on_main_sync([&]() -> Status { return grab(shortcut); });
  }

  void on_exit(AppHandle&) override {
    detail::run_on_main_sync([this] { ungrab_all(); });
  }

 private:
  Status grab(const Shortcut& shortcut) {
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display)) {
      return fail("global shortcuts need an X11 display");
    }
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    const KeySym sym = letter_keysym(shortcut.key);
    const ::KeyCode key = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (key == 0) return fail("the key of this shortcut is not on the keyboard");
    const unsigned mods = x11_modifiers(shortcut.modifiers);
    for (const auto& g : grabs_) {
      if (g.x_key == key && g.x_modifiers == mods)
        return fail("this shortcut is already registered");
    }
    if (!filter_installed_) {
      // Detectable auto-repeat: a key held down repeats presses only, so a
      // held shortcut is one press until its release.
      Bool supported = False;
      XkbSetDetectableAutoRepeat(display, True, &supported);
      gdk_window_add_filter(nullptr, filter, this);
      filter_installed_ = true;
    }
    const ::Window root = DefaultRootWindow(display);
    gdk_x11_display_error_trap_push(gdk_display);
    for (unsigned lock : kLockMasks) {
      XGrabKey(display, key, mods | lock, root, False, GrabModeAsync, GrabModeAsync);
    }
    XSync(display, False);
    const int error = gdk_x11_display_error_trap_pop(gdk_display);
    if (error != 0) {
      gdk_x11_display_error_trap_push(gdk_display);
      for (unsigned lock : kLockMasks) XUngrabKey(display, key, mods | lock, root);
      gdk_x11_display_error_trap_pop_ignored(gdk_display);
      if (error == BadAccess) {
        return fail("the shortcut is already taken by another program");
      }
      char text[128] = {};
      XGetErrorText(display, error, text, sizeof text);
      return fail(std::string("the shortcut could not be grabbed: ") + text);
    }
    grabs_.push_back({shortcut, mods, key, false});
    return {};
  }

  void ungrab_all() {
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display)) return;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    gdk_x11_display_error_trap_push(gdk_display);
    for (const auto& g : grabs_) {
      for (unsigned lock : kLockMasks) {
        XUngrabKey(display, g.x_key, g.x_modifiers | lock, DefaultRootWindow(display));
      }
    }
    // Sent now: the keys are free for other programs the moment this returns.
    XSync(display, False);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    grabs_.clear();
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11GlobalShortcuts*>(data);
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    // Only events of the grab itself (on the root window) are ours.
    if (key.window != key.root) return GDK_FILTER_CONTINUE;
    const unsigned mods = key.state & ~kIgnoredMasks;
    for (auto& g : self->grabs_) {
      if (g.x_key != key.keycode) continue;
      if (event->type == KeyPress) {
        if (g.x_modifiers != mods) continue;
        if (g.pressed) return GDK_FILTER_REMOVE;  // the key repeats while held
        g.pressed = true;
        self->deliver(g.shortcut, ShortcutState::Pressed);
        return GDK_FILTER_REMOVE;
      }
      // The modifiers may have been let go first: a release ends the press
      // whatever they are now.
      if (!g.pressed) continue;
      g.pressed = false;
      self->deliver(g.shortcut, ShortcutState::Released);
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  void deliver(const Shortcut& shortcut, ShortcutState state) {
    auto core = core_.lock();
    if (!core || core->closed || !handler_) return;
    run_guarded_or_exit([&] { handler_(AppHandle(core), shortcut, state); });
  }

  ShortcutHandler handler_;
  std::weak_ptr<detail::AppCore> core_;
  // Main thread only.
  std::vector<Grab> grabs_;
  bool filter_installed_ = false;
};

}  // namespace

std::shared_ptr<GlobalShortcutPlugin> make_x11_global_shortcuts(ShortcutHandler handler) {
  return std::make_shared<X11GlobalShortcuts>(std::move(handler));
}

}  // namespace velmor::framework
