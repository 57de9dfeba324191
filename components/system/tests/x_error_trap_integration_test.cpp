// The X error trap against the test display: every thread that uses X has
// its own connection, and each trap sees the errors of its own connection
// only, however the threads interleave.
// GoogleTest before Xlib, whose macros (None, Bool) would rewrite its names.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "system/x_error_trap.hpp"

#include <atomic>
#include <barrier>
#include <memory>
#include <thread>

namespace velmor::system {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr open_display() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) ADD_FAILURE() << "the test display cannot be opened";
  return display;
}

// A window id of this connection that names no window any more: every
// request about it fails with BadWindow and names it.
Window vanished_window(Display* display) {
  const Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 4, 4, 0, 0, 0);
  XDestroyWindow(display, w);
  XSync(display, False);
  return w;
}

TEST(XErrorTrap, UsersOnTwoThreadsEachSeeTheirOwnErrors) {
  constexpr int kRounds = 200;
  std::barrier start(2);
  auto user = [&](std::vector<XErrorRecord>& seen, Window& gone) {
    DisplayPtr display = open_display();
    if (!display) return;
    gone = vanished_window(display.get());
    start.arrive_and_wait();
    // A long-lived trap taking its errors in batches (as the pop-up thread
    // does), with a short-lived one inside now and then (as a capture does).
    XErrorTrap trap(display.get(), ConnectionLoss::Recorded);
    for (int i = 0; i < kRounds; ++i) {
      XMapWindow(display.get(), gone);
      if (i % 10 == 0) {
        XErrorTrap inner(display.get());
        XUnmapWindow(display.get(), gone);
        EXPECT_TRUE(inner.failed());
        EXPECT_EQ(inner.error_code(), BadWindow);
        EXPECT_EQ(inner.take_errors().size(), 1u) << "the inner trap catches its own request";
      }
      if (i % 7 == 0) XSync(display.get(), False);
      for (auto& e : trap.take_errors()) seen.push_back(std::move(e));
    }
    EXPECT_TRUE(trap.failed());
    for (auto& e : trap.take_errors()) seen.push_back(std::move(e));
    EXPECT_FALSE(trap.lost());
  };
  std::vector<XErrorRecord> seen_a, seen_b;
  Window gone_a = 0, gone_b = 0;
  std::thread a([&] { user(seen_a, gone_a); });
  std::thread b([&] { user(seen_b, gone_b); });
  a.join();
  b.join();
  ASSERT_NE(gone_a, 0u);
  ASSERT_NE(gone_b, 0u);
  for (const auto& [seen, gone] : {std::pair{&seen_a, gone_a}, std::pair{&seen_b, gone_b}}) {
    ASSERT_EQ(seen->size(), static_cast<size_t>(kRounds));
    for (const auto& e : *seen) {
      EXPECT_EQ(e.resource, gone);
      EXPECT_EQ(e.code, BadWindow);
      EXPECT_NE(e.text.find("BadWindow"), std::string::npos) << e.text;
    }
  }
}

TEST(XErrorTrap, ErrorsOfOtherDisplaysGoToTheHandlerInstalledBefore) {
  static std::atomic<int> before{0};
  XSetErrorHandler([](Display*, XErrorEvent*) {
    ++before;
    return 0;
  });
  DisplayPtr trapped = open_display();
  DisplayPtr other = open_display();
  ASSERT_TRUE(trapped && other);
  const Window gone = vanished_window(other.get());
  {
    XErrorTrap trap(trapped.get());
    XMapWindow(other.get(), gone);
    XSync(other.get(), False);
    EXPECT_FALSE(trap.failed());
  }
  EXPECT_EQ(before.load(), 1);
  // Once the trap is gone, its display's errors go there too.
  XMapWindow(trapped.get(), vanished_window(trapped.get()));
  XSync(trapped.get(), False);
  EXPECT_EQ(before.load(), 2);
}

TEST(XErrorTrap, ALostConnectionIsRecordedAndTheProcessGoesOn) {
  DisplayPtr display = open_display();
  ASSERT_TRUE(display);
  XErrorTrap trap(display.get(), ConnectionLoss::Recorded);
  ::shutdown(ConnectionNumber(display.get()), SHUT_RDWR);
  XSync(display.get(), False);
  EXPECT_TRUE(trap.lost());
  EXPECT_FALSE(trap.failed()) << "a lost connection waits for no answer";
}

}  // namespace
}  // namespace velmor::system
