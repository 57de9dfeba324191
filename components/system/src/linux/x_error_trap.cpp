#include "linux/x_error_trap.hpp"

#include <mutex>

namespace velmor::detect {

namespace {

thread_local XErrorTrap* t_trap = nullptr;
XErrorHandler g_previous = nullptr;

}  // namespace

int on_x_error(Display* display, XErrorEvent* event) {
  for (XErrorTrap* trap = t_trap; trap; trap = trap->outer_) {
    if (trap->display_ == display) {
      if (trap->code_ == 0) trap->code_ = event->error_code;
      return 0;
    }
  }
  return g_previous ? g_previous(display, event) : 0;
}

XErrorTrap::XErrorTrap(Display* display) : display_(display), outer_(t_trap) {
  static std::once_flag installed;
  std::call_once(installed, [] { g_previous = XSetErrorHandler(on_x_error); });
  t_trap = this;
}

XErrorTrap::~XErrorTrap() {
  XSync(display_, False);
  t_trap = outer_;
}

bool XErrorTrap::failed() {
  XSync(display_, False);
  return code_ != 0;
}

}  // namespace velmor::detect
