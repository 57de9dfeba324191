#include "audio-actual/waker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace velmor::audio {
namespace {

struct Counter {
  std::shared_ptr<std::atomic<int>> n = std::make_shared<std::atomic<int>>(0);
  Waker waker() const {
    auto c = n;
    return Waker::from_function([c] { c->fetch_add(1); });
  }
};

TEST(WakerSlot, WakeTakesTheRegisteredWakerOut) {
  WakerSlot slot;
  Counter a, b;
  slot.wake();  // nothing registered: nothing happens
  slot.register_waker(a.waker());
  slot.register_waker(b.waker());  // replaces a
  slot.wake();
  slot.wake();  // already taken
  EXPECT_EQ(*a.n, 0);
  EXPECT_EQ(*b.n, 1);
}

// The reader's protocol: register, then look again. A producer that publishes
// and then wakes must never leave a registered reader asleep.
TEST(WakerSlot, NoWakeUpIsLostWhenRegisterRacesWithWake) {
  constexpr int kRounds = 20000;
  WakerSlot slot;
  std::atomic<int> published{0};
  auto woke = std::make_shared<std::atomic<bool>>(false);
  Waker waker = Waker::from_function([woke] { woke->store(true); });

  std::thread producer([&] {
    for (int i = 1; i <= kRounds; ++i) {
      published.store(i, std::memory_order_release);
      slot.wake();
      if (i % 4 == 0) std::this_thread::yield();  // let the reader catch up and wait
    }
  });
  int consumed = 0;
  int waits = 0;
  while (consumed < kRounds) {
    woke->store(false);
    slot.register_waker(waker);
    int now = published.load(std::memory_order_acquire);
    if (now > consumed) {
      consumed = now;
      continue;
    }
    // More will be published after this check, and its wake must reach us.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!woke->load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_TRUE(woke->load()) << "lost wake-up after " << consumed;
    ++waits;
  }
  producer.join();
  EXPECT_GT(waits, 0);
}

}  // namespace
}  // namespace velmor::audio
