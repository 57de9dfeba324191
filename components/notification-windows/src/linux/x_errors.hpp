// X errors and lost connections of the notification thread's displays.
// Xlib's handlers are process-wide and the main thread's toolkit has its
// own: errors of the displays registered here are recorded for their
// thread to read, everything else goes to the handlers installed before.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace velmor::notification {

struct XErrorRecord {
  XID resource = 0;
  std::string text;
};

// Starts recording the display's errors; a lost connection no longer ends
// the process.
void watch_display(Display* display);
void unwatch_display(Display* display);
std::vector<XErrorRecord> take_display_errors(Display* display);
bool display_lost(Display* display);

}  // namespace velmor::notification
