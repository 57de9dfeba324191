#include "system/x_error_trap.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace velmor::system {

// The one pair of process-wide handlers, and the displays trapped now.
struct XErrorRouter {
  std::mutex mutex;
  std::map<Display*, XErrorTrap*> innermost;
  XErrorHandler previous_error = nullptr;
  XIOErrorHandler previous_io = nullptr;
  bool installed = false;

  static XErrorRouter& get() {
    // Threads that use X may still run while static objects are destroyed
    // at exit.
    static auto* router = new XErrorRouter();
    return *router;
  }

  void install() {
    std::lock_guard lock(mutex);
    if (installed) return;
    // Taken under the lock the handlers take first, so that no error sees
    // the previous handlers unset.
    previous_error = XSetErrorHandler(on_error);
    previous_io = XSetIOErrorHandler(on_io_error);
    installed = true;
  }

  static int on_error(Display* display, XErrorEvent* event) {
    XErrorHandler previous = nullptr;
    {
      XErrorRouter& router = get();
      std::lock_guard lock(router.mutex);
      auto it = router.innermost.find(display);
      if (it != router.innermost.end()) {
        // Of nested traps, the error belongs to the innermost one that was
        // set when its request was sent, even when the answer comes while
        // a later one lives; the outermost takes whatever is older.
        XErrorTrap* trap = it->second;
        while (trap->outer_ && event->serial < trap->first_request_) trap = trap->outer_;
        trap->errors_.push_back({event->error_code, event->resourceid, {}});
        return 0;
      }
      previous = router.previous_error;
    }
    return previous ? previous(display, event) : 0;
  }

  static int on_io_error(Display* display) {
    XIOErrorHandler previous = nullptr;
    {
      XErrorRouter& router = get();
      std::lock_guard lock(router.mutex);
      auto it = router.innermost.find(display);
      if (it != router.innermost.end() && it->second->loss_ == ConnectionLoss::Recorded) {
        it->second->lost_ = true;
        return 0;
      }
      previous = router.previous_io;
    }
    return previous ? previous(display) : 0;
  }

  // Called instead of exit() once the handler above has returned for a
  // display whose loss is recorded.
  static void on_io_exit(Display* display, void*) {
    XErrorRouter& router = get();
    std::lock_guard lock(router.mutex);
    auto it = router.innermost.find(display);
    if (it != router.innermost.end()) it->second->lost_ = true;
  }
};

void XErrorTrap::install_handlers() {
  XErrorRouter::get().install();
}

XErrorTrap::XErrorTrap(Display* display, ConnectionLoss loss)
    : display_(display), loss_(loss), first_request_(NextRequest(display)) {
  XErrorRouter& router = XErrorRouter::get();
  router.install();
  {
    std::lock_guard lock(router.mutex);
    XErrorTrap*& innermost = router.innermost[display];
    outer_ = std::exchange(innermost, this);
  }
  if (loss == ConnectionLoss::Recorded)
    XSetIOErrorExitHandler(display, XErrorRouter::on_io_exit, nullptr);
}

XErrorTrap::~XErrorTrap() {
  if (!lost()) XSync(display_, False);
  XErrorRouter& router = XErrorRouter::get();
  std::lock_guard lock(router.mutex);
  if (outer_) {
    router.innermost[display_] = outer_;
  } else {
    router.innermost.erase(display_);
  }
}

bool XErrorTrap::failed() {
  if (!lost()) XSync(display_, False);
  std::lock_guard lock(XErrorRouter::get().mutex);
  return !errors_.empty();
}

int XErrorTrap::error_code() const {
  std::lock_guard lock(XErrorRouter::get().mutex);
  return errors_.empty() ? 0 : errors_.front().code;
}

void XErrorTrap::clear() {
  std::lock_guard lock(XErrorRouter::get().mutex);
  errors_.clear();
}

std::vector<XErrorRecord> XErrorTrap::take_errors() {
  std::vector<XErrorRecord> taken;
  {
    std::lock_guard lock(XErrorRouter::get().mutex);
    taken = std::exchange(errors_, {});
  }
  for (auto& error : taken) {
    char text[256] = {};
    XGetErrorText(display_, error.code, text, sizeof text);
    error.text = text;
  }
  return taken;
}

bool XErrorTrap::lost() const {
  std::lock_guard lock(XErrorRouter::get().mutex);
  return lost_;
}

}  // namespace velmor::system
