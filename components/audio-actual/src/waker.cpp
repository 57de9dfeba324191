#include "audio-actual/waker.hpp"

namespace velmor::audio {

namespace {

class FunctionTarget final : public Waker::Target {
 public:
  explicit FunctionTarget(std::function<void()> fn) : fn_(std::move(fn)) {}
  void wake() noexcept override { fn_(); }

 private:
  std::function<void()> fn_;
};

}  // namespace

Waker Waker::from_function(std::function<void()> fn) {
  return Waker(std::make_shared<FunctionTarget>(std::move(fn)));
}

// The slot follows the usual registering/waking handshake: whoever finds the
// other side busy leaves the wake-up to it, so neither side ever waits.
void WakerSlot::register_waker(const Waker& waker) {
  unsigned expected = kWaiting;
  if (state_.compare_exchange_strong(expected, kRegistering, std::memory_order_acquire,
                                     std::memory_order_acquire)) {
    waker_ = waker;
    unsigned registering = kRegistering;
    if (!state_.compare_exchange_strong(registering, kWaiting, std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
      // A wake arrived while we stored the waker: deliver it ourselves.
      Waker taken = std::move(waker_);
      waker_ = Waker();
      state_.store(kWaiting, std::memory_order_release);
      taken.wake();
    }
    return;
  }
  if (expected == kWaking) {
    // A wake is in progress and may already have missed this waker.
    waker.wake();
  }
}

void WakerSlot::wake() noexcept {
  if (state_.fetch_or(kWaking, std::memory_order_acq_rel) == kWaiting) {
    Waker taken = std::move(waker_);
    waker_ = Waker();
    state_.fetch_and(~kWaking, std::memory_order_release);
    taken.wake();
  }
}

}  // namespace velmor::audio
