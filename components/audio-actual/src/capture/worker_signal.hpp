// One wake-up signal for a thread that waits for several things at once:
// whatever may have become ready bumps the generation and notifies; the
// waiter notes the generation before it looks, and sleeps only while it is
// unchanged, so no wake-up between the look and the sleep is lost.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <stop_token>

#include "util/clock.hpp"

namespace velmor::audio {

class WorkerSignal {
 public:
  uint64_t generation() {
    std::lock_guard g(m_);
    return generation_;
  }
  void wake() {
    {
      std::lock_guard g(m_);
      ++generation_;
    }
    cv_.notify_all();
  }
  // Sleeps until woken after `seen`, `deadline` or `stop`.
  void wait(uint64_t seen, Instant deadline, std::stop_token stop, Clock& clock) {
    std::unique_lock lock(m_);
    clock.wait_until(lock, cv_, deadline, stop, [&] { return generation_ != seen; });
  }

 private:
  std::mutex m_;
  std::condition_variable_any cv_;
  uint64_t generation_ = 0;
};

// A fair order for checking the branches of one wait.
template <size_t N>
std::array<int, N> shuffled_branches() {
  thread_local std::minstd_rand rng(std::random_device{}());
  std::array<int, N> order;
  for (size_t i = 0; i < N; ++i) order[i] = static_cast<int>(i);
  std::shuffle(order.begin(), order.end(), rng);
  return order;
}

}  // namespace velmor::audio
