// Wake-ups between a device thread and the task that polls a capture source.
//
// A Waker is a cheap, copyable handle to "the task that is waiting"; waking it
// must not block or allocate, because device callbacks do it on their
// real-time thread. A WakerSlot holds at most one registered waker and lets
// one thread register while another wakes, without a lock.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace velmor::audio {

class Waker {
 public:
  // What a wake-up reaches. wake() is called from real-time threads: it must
  // neither block nor allocate.
  class Target {
   public:
    virtual ~Target() = default;
    virtual void wake() noexcept = 0;
  };

  Waker() = default;
  explicit Waker(std::shared_ptr<Target> target) : target_(std::move(target)) {}

  // A waker that calls `fn` (which must honour the rules of Target::wake).
  static Waker from_function(std::function<void()> fn);

  void wake() const noexcept {
    if (target_) target_->wake();
  }
  // Whether both wake the same target.
  bool will_wake(const Waker& other) const { return target_ == other.target_; }
  explicit operator bool() const { return target_ != nullptr; }

 private:
  std::shared_ptr<Target> target_;
};

// The waker slot shared by a ring's reader and its producer. Registering
// replaces the stored waker; waking takes it out and wakes it once. A wake that
// races with a registration still reaches the newly registered waker.
class WakerSlot {
 public:
  WakerSlot() = default;
  WakerSlot(const WakerSlot&) = delete;
  WakerSlot& operator=(const WakerSlot&) = delete;

  // Only one thread registers at a time (the ring's reader).
  void register_waker(const Waker& waker);
  // Any thread; lock-free.
  void wake() noexcept;

 private:
  static constexpr unsigned kWaiting = 0;
  static constexpr unsigned kRegistering = 1;
  static constexpr unsigned kWaking = 2;

  std::atomic<unsigned> state_{kWaiting};
  Waker waker_;  // guarded by the state protocol above
};

}  // namespace velmor::audio
