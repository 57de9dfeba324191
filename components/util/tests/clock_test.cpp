/*
 * Checks that virtual time moves only when a test moves it, and that the real clock does sleep.
 * Sleeps on the virtual clock run on a second thread, and the test waits until that sleep is
 * counted before it advances time or requests a stop. Without that step the clock could move
 * before the sleep had begun, and the sleeper would then wait for time that nobody adds.
 */
#include "util/clock.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "util/panic.hpp"

namespace velmor {
namespace {

using namespace std::chrono_literals;

TEST(VirtualClock, SleepsEndOnlyWhenTimeIsAdvanced) {
  VirtualClock clock;
  Instant start = clock.now();
  std::atomic<bool> done{false};
  std::thread sleeper([&] {
    clock.sleep_for(1800s);
    done = true;
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(1799s);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_FALSE(done.load());
  clock.advance(1s);
  sleeper.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(clock.now() - start, 1800s);
}

TEST(VirtualClock, StopTokenEndsSleepEarly) {
  VirtualClock clock;
  std::stop_source stop;
  bool completed = true;
  std::thread sleeper([&] { completed = clock.sleep_for(10s, stop.get_token()); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  stop.request_stop();
  // The join also makes it sound to read completed, a plain bool written by the other thread.
  sleeper.join();
  EXPECT_FALSE(completed);
}

TEST(VirtualClock, CountsEveryWaitThatBegins) {
  // A periodic thread: each wake-up is followed by a new wait, which is how
  // a test knows the woken thread has done its turn.
  VirtualClock clock;
  std::atomic<int> turns{0};
  std::stop_source stop;
  std::thread periodic([&] {
    while (clock.sleep_for(1s, stop.get_token())) ++turns;
  });
  ASSERT_TRUE(clock.wait_for_waits_begun(1));
  for (int i = 1; i <= 3; ++i) {
    clock.advance(1s);
    // One wait began before the loop, so after i advances 1 + i have begun. The new wait starts
    // after ++turns, so turns is already up to date here: at i = 3, four waits and three turns.
    ASSERT_TRUE(clock.wait_for_waits_begun(1 + i));
    EXPECT_EQ(turns.load(), i);
  }
  clock.advance(500ms);  // not due: no new wait
  EXPECT_FALSE(clock.wait_for_waits_begun(5, 50ms));
  stop.request_stop();
  periodic.join();
}

TEST(VirtualClock, WallClockCanGoBackwards) {
  VirtualClock clock;
  SystemTime t0 = clock.system_now();
  Instant m0 = clock.now();
  clock.set_system_time(t0 - 1h);
  EXPECT_EQ(clock.system_now(), t0 - 1h);
  EXPECT_EQ(clock.now(), m0) << "monotonic time must not move";
}

TEST(Clock, UnixMillis) {
  EXPECT_EQ(unix_millis(SystemTime(std::chrono::milliseconds(1234))), 1234u);
  // A time before the epoch gives 0, as the unsigned result cannot hold -5.
  EXPECT_EQ(unix_millis(SystemTime(std::chrono::milliseconds(-5))), 0u);
}

TEST(Clock, InstantAfterStopsOnOverflow) {
  const Instant start = Instant() + 5s;
  EXPECT_EQ(instant_after(start, 1800s), start + 1800s);
  // Only one second is left before the maximum, so adding 1800 s cannot be represented.
  EXPECT_THROW(instant_after(Instant::max() - 1s, 1800s), PanicError);
}

TEST(SystemClock, SleepIsRealButShort) {
  Instant t0 = system_clock().now();
  EXPECT_TRUE(system_clock().sleep_for(5ms));
  EXPECT_GE(system_clock().now() - t0, 5ms);
}

}  // namespace
}  // namespace velmor
