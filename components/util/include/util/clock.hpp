// Injected time: every deadline, period and time stamp in the program is read
// from a Clock, so tests can run a 5 s deadline or an 1800 s snooze in virtual
// time without waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace velmor {

using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::steady_clock::time_point;
using SystemTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;

  // Monotonic time.
  virtual Instant now() const = 0;
  // Wall-clock time (may jump).
  virtual SystemTime system_now() const = 0;

  // Waits on `cv` (with `lock` held) until `ready()` holds, `deadline` passes
  // or `stop` is requested. Answers ready() as last seen under the lock.
  // Whoever changes what ready() reads must do so under `lock`'s mutex and then
  // notify `cv`.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                          Instant deadline, std::stop_token stop,
                          const std::function<bool()>& ready) = 0;

  // Sleeps until `deadline`; answers false when woken early by `stop`.
  bool sleep_until(Instant deadline, std::stop_token stop = {});
  bool sleep_for(Duration d, std::stop_token stop = {}) { return sleep_until(now() + d, stop); }
};

// The machine's clocks. A process-wide instance, never destroyed.
Clock& system_clock();

// Virtual time for tests: starts at an arbitrary instant and only moves when
// the test calls advance(). Waiters wake when the time they wait for is reached.
class VirtualClock final : public Clock {
 public:
  VirtualClock();
  ~VirtualClock() override;

  Instant now() const override;
  SystemTime system_now() const override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                  Instant deadline, std::stop_token stop,
                  const std::function<bool()>& ready) override;

  // Moves both clocks forward and wakes every waiter.
  void advance(Duration d);
  // Sets the wall clock alone (e.g. the user set the clock back).
  void set_system_time(SystemTime t);

  // How many threads are blocked in wait_until/sleep_until right now.
  size_t waiters() const;
  // Blocks (in real time) until at least `n` threads wait on this clock, or
  // `timeout` of real time has passed; answers whether they do.
  bool wait_for_waiters(size_t n,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // How many waits (wait_until, sleep_until) have begun on this clock; a
  // thread that wakes and waits again counts again, so a test can tell that
  // a woken thread has done its work and waits once more.
  uint64_t waits_begun() const;
  // Blocks (in real time) until at least `n` waits have begun, or `timeout` of
  // real time has passed; answers whether they have.
  bool wait_for_waits_begun(uint64_t n,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Advances in `step`s until `d` has passed, letting woken threads run
  // between steps (each step waits for `settle_waiters` waiters again).
  void advance_in_steps(Duration d, Duration step, size_t settle_waiters);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `at` plus `d`; a sum past the end of the clock's range is a fatal stop
// ("overflow when adding duration to instant").
Instant instant_after(Instant at, Duration d);

// Milliseconds since the Unix epoch of a wall-clock reading; 0 before the epoch.
uint64_t unix_millis(SystemTime t);

}  // namespace velmor
