/*
 * Supplies time and timed waits in two forms: one on the system's clocks, and one whose time moves
 * only when a caller advances or sets it. In the second, a waiting thread registers itself, sleeps
 * on its caller's condition variable and tests the virtual time at each wake-up. advance() moves
 * the time first and then wakes the registered threads.
 */
#include "util/clock.hpp"

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "util/panic.hpp"

namespace velmor {

bool Clock::sleep_until(Instant deadline, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The condition is never true, so only the deadline or a stop request ends this wait.
  wait_until(lock, cv, deadline, stop, [] { return false; });
  return !stop.stop_requested();
}

namespace {

class RealClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  SystemTime system_now() const override { return std::chrono::system_clock::now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                  Instant deadline, std::stop_token stop,
                  const std::function<bool()>& ready) override {
    return cv.wait_until(lock, stop, deadline, ready);
  }
};

}  // namespace

Clock& system_clock() {
  // Never destroyed, so a thread still running while the process exits can go on using it.
  static RealClock* clock = new RealClock();
  return *clock;
}

struct VirtualClock::Impl {
  // One blocked thread. `alive` is cleared (under rec_m) before the waiter's
  // mutex and condition variable can go away.
  struct Waiter {
    std::mutex rec_m;
    bool alive = true;
    std::mutex* mutex;
    std::condition_variable_any* cv;
  };
  mutable std::mutex m;
  mutable std::condition_variable count_cv;         // signals changes of `waiting`
  // Atomic because waiting threads read it in their wake-up test without holding m.
  std::atomic<int64_t> mono_ns{1'000'000'000'000};  // arbitrary, far from zero
  std::atomic<int64_t> sys_ns{0};
  std::set<std::shared_ptr<Waiter>> waiting;
  uint64_t waits_begun = 0;  // under m
};

VirtualClock::VirtualClock() : impl_(std::make_unique<Impl>()) {
  // 2026-01-01T00:00:00Z: a plausible wall clock for tests.
  impl_->sys_ns = int64_t{1767225600} * 1'000'000'000;
}
VirtualClock::~VirtualClock() = default;

Instant VirtualClock::now() const {
  return Instant(std::chrono::nanoseconds(impl_->mono_ns.load()));
}
SystemTime VirtualClock::system_now() const {
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(
      std::chrono::nanoseconds(impl_->sys_ns.load())));
}

// Lock order: a waiter's rec_m before its mutex; the waiter's mutex before m.
// advance() never holds m while taking another lock.
bool VirtualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                              Instant deadline, std::stop_token stop,
                              const std::function<bool()>& ready) {
  auto self = std::make_shared<Impl::Waiter>();
  self->mutex = lock.mutex();
  self->cv = &cv;
  {
    std::lock_guard g(impl_->m);
    impl_->waiting.insert(self);
    ++impl_->waits_begun;
  }
  impl_->count_cv.notify_all();
  // Passing the deadline ends the wait but does not make it a success: with a deadline of 10 and
  // the time at 12, the answer is still false unless ready() holds.
  bool result = cv.wait(lock, stop, [&] { return ready() || now() >= deadline; }) && ready();
  // advance() locks rec_m and then this mutex, so taking rec_m with the mutex held could deadlock.
  // Once alive is false, advance() leaves the mutex and the condition variable alone, and the
  // caller may destroy them.
  lock.unlock();
  {
    std::lock_guard g(self->rec_m);
    self->alive = false;
  }
  {
    std::lock_guard g(impl_->m);
    impl_->waiting.erase(self);
  }
  impl_->count_cv.notify_all();
  lock.lock();
  return result;
}

void VirtualClock::advance(Duration d) {
  // The time moves before the list is copied: a thread that registers after the copy sees the new
  // time in its first test and needs no wake-up.
  impl_->mono_ns += d.count();
  impl_->sys_ns += d.count();
  std::vector<std::shared_ptr<Impl::Waiter>> to_wake;
  {
    std::lock_guard g(impl_->m);
    to_wake.assign(impl_->waiting.begin(), impl_->waiting.end());
  }
  // Notifying under the waiter's own mutex orders the time change before its
  // next check, so no wake-up is lost.
  for (auto& w : to_wake) {
    std::lock_guard r(w->rec_m);
    if (!w->alive) continue;
    std::lock_guard wl(*w->mutex);
    w->cv->notify_all();
  }
}

// Moves the wall clock only; deadlines follow the monotonic time, so no waiter is woken.
void VirtualClock::set_system_time(SystemTime t) {
  impl_->sys_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

size_t VirtualClock::waiters() const {
  std::lock_guard g(impl_->m);
  return impl_->waiting.size();
}

bool VirtualClock::wait_for_waiters(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock g(impl_->m);
  return impl_->count_cv.wait_for(g, timeout, [&] { return impl_->waiting.size() >= n; });
}

// Unlike waiters(), this count never falls, so it tells a new wait from one that was already
// registered.
uint64_t VirtualClock::waits_begun() const {
  std::lock_guard g(impl_->m);
  return impl_->waits_begun;
}

bool VirtualClock::wait_for_waits_begun(uint64_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock g(impl_->m);
  return impl_->count_cv.wait_for(g, timeout, [&] { return impl_->waits_begun >= n; });
}

// The last step is cut to what is left: 10 in steps of 4 advances by 4, 4 and 2. The step must be
// positive, or the loop never ends.
void VirtualClock::advance_in_steps(Duration d, Duration step, size_t settle_waiters) {
  Duration done{0};
  while (done < d) {
    Duration s = std::min(step, d - done);
    wait_for_waiters(settle_waiters);
    advance(s);
    done += s;
  }
  wait_for_waiters(settle_waiters);
}

Instant instant_after(Instant at, Duration d) {
  // Compared by subtraction, since at + d could itself overflow: 5 below the maximum, a d of 10
  // panics and a d of 5 passes.
  if (d.count() > 0 && at > Instant::max() - d) panic("overflow when adding duration to instant");
  return at + d;
}

uint64_t unix_millis(SystemTime t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // Times before 1970 answer 0 instead of wrapping to a huge unsigned number.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace velmor
