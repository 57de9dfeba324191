// X errors of one connection, caught instead of ending the process.
//
// Xlib reports protocol errors to one process-wide handler whose default
// exits. Windows of other programs vanish at any moment, so every request
// about them may fail: while an XErrorTrap lives on a thread, errors of its
// display that reach the handler on that thread are recorded in it; errors
// of other displays or threads go on to the handler that was installed
// before.
#pragma once

#include <X11/Xlib.h>

namespace velmor::detect {

class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits for the answers of every request sent so far and tells whether
  // any of them failed since the trap was set or last cleared.
  bool failed();
  // The error code of the first failure (0 when none).
  int error_code() const { return code_; }
  void clear() { code_ = 0; }

 private:
  friend int on_x_error(Display* display, XErrorEvent* event);
  Display* display_;
  XErrorTrap* outer_;
  int code_ = 0;
};

}  // namespace velmor::detect
