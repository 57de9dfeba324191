// Virtual time that a test moves one step at a time, knowing when the thread
// it drives has gone back to waiting: the count of waits entered tells a
// fresh wait from one that has not yet noticed the step.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "util/clock.hpp"

namespace velmor::app::testing {

class SteppedClock final : public Clock {
 public:
  Instant now() const override { return clock_.now(); }
  SystemTime system_now() const override { return clock_.system_now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                  Instant deadline, std::stop_token stop,
                  const std::function<bool()>& ready) override {
    last_deadline_ = deadline.time_since_epoch().count();
    ++entered_;
    return clock_.wait_until(lock, cv, deadline, stop, ready);
  }

  uint64_t waits_entered() const { return entered_.load(); }
  VirtualClock& virtual_clock() { return clock_; }

  // Advances by `d`, then waits (briefly, in real time) until the driven
  // thread is waiting again: its wait has not expired yet, or it entered a
  // new one; or until `done()` holds. False when none of it happened.
  bool step(
      Duration d, const std::function<bool()>& done = [] { return false; }) {
    const uint64_t before = entered_.load();
    clock_.advance(d);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto settled = [&] {
      return entered_.load() != before || now().time_since_epoch().count() < last_deadline_.load();
    };
    while (!settled() && !done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  // Waits until at least `n` waits were entered in all.
  bool wait_for_entered(uint64_t n) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (entered_.load() < n) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  size_t waiters() const { return clock_.waiters(); }

 private:
  VirtualClock clock_;
  std::atomic<uint64_t> entered_{0};
  std::atomic<int64_t> last_deadline_{0};
};

}  // namespace velmor::app::testing
