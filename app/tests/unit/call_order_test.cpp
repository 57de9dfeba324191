#include "app/commands/call_order.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace velmor::app::commands {
namespace {

// Places taken 0 to 4; place 2 goes without a step; the others' steps
// arrive last first. Each starts only when the one before it is done.
TEST(CallOrder, StepsStartInTheOrderOfTheirPlacesOneAtATime) {
  auto order = CallOrder::create();
  std::vector<CallOrder::Place> places;
  for (int i = 0; i < 5; ++i) places.push_back(order->take());
  std::vector<int> started;
  std::vector<std::optional<CallOrder::EndTurn>> ends(5);
  auto step = [&](int i) {
    return [&, i](CallOrder::EndTurn end) {
      started.push_back(i);
      ends[i] = std::move(end);
    };
  };
  std::move(places[4]).start(step(4));
  std::move(places[3]).start(step(3));
  std::move(places[1]).start(step(1));
  EXPECT_TRUE(started.empty());
  std::move(places[0]).start(step(0));
  EXPECT_EQ(started, (std::vector<int>{0}));
  (*ends[0])();
  (*ends[0])();  // a second end is no second turn
  EXPECT_EQ(started, (std::vector<int>{0, 1}));
  (*ends[1])();
  EXPECT_EQ(started, (std::vector<int>{0, 1})) << "place 2 is still held";
  { CallOrder::Place gone = std::move(places[2]); }
  EXPECT_EQ(started, (std::vector<int>{0, 1, 3}));
  // A step dropped without ending its turn ends it.
  ends[3].reset();
  EXPECT_EQ(started, (std::vector<int>{0, 1, 3, 4}));
}

// Steps start and end on several threads at once: still one at a time, in
// place order, every one of them.
TEST(CallOrder, StepsStartedAndEndedOnManyThreadsKeepTheirOrder) {
  constexpr int kPlaces = 4000;
  constexpr int kThreads = 4;
  auto order = CallOrder::create();
  std::vector<CallOrder::Place> places;
  for (int i = 0; i < kPlaces; ++i) places.push_back(order->take());
  std::mutex m;
  std::vector<int> started;
  std::vector<CallOrder::EndTurn> to_end;  // ended later by an ender thread
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  auto step = [&](int i) {
    return [&, i](CallOrder::EndTurn end) {
      if (running.fetch_add(1) != 0) overlapped = true;
      std::lock_guard g(m);
      started.push_back(i);
      running.fetch_sub(1);
      if (i % 3 == 0) {
        end();
      } else if (i % 3 == 1) {
        to_end.push_back(std::move(end));
      }  // else: dropped with the step, which ends the turn
    };
  };
  std::atomic<bool> all_started{false};
  std::thread ender([&] {
    for (;;) {
      std::vector<CallOrder::EndTurn> ending;
      {
        std::lock_guard g(m);
        ending.swap(to_end);
        if (ending.empty() && all_started && started.size() == kPlaces) return;
      }
      for (auto& end : ending) end();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> starters;
  for (int t = 0; t < kThreads; ++t) {
    starters.emplace_back([&, t] {
      std::mt19937 random(t);
      for (int i = kPlaces - 1 - t; i >= 0; i -= kThreads) {
        if (random() % 8 == 0) std::this_thread::yield();
        std::move(places[i]).start(step(i));
      }
    });
  }
  for (auto& s : starters) s.join();
  all_started = true;
  ender.join();
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(started.size(), size_t{kPlaces});
  for (int i = 0; i < kPlaces; ++i) ASSERT_EQ(started[i], i);
}

// A long line whose steps all end their turns at once (as calls do whose
// work is refused when the runtime shuts down) is gone through in a loop,
// not with one step started inside the one before it.
TEST(CallOrder, StepsThatEndAtOnceDoNotNest) {
  constexpr int kPlaces = 5000;
  auto order = CallOrder::create();
  std::vector<CallOrder::Place> places;
  for (int i = 0; i < kPlaces; ++i) places.push_back(order->take());
  int ran = 0;
  std::optional<uintptr_t> first;
  uintptr_t deepest = 0;
  for (int i = kPlaces - 1; i >= 0; --i) {
    std::move(places[i]).start([&](CallOrder::EndTurn end) {
      char here = 0;
      const auto at = reinterpret_cast<uintptr_t>(&here);
      if (!first) first = at;
      deepest = std::max(deepest, at > *first ? at - *first : *first - at);
      ++ran;
      end();
    });
  }
  EXPECT_EQ(ran, kPlaces);
  EXPECT_LT(deepest, 4096u) << "the steps were started one inside the other";
}

}  // namespace
}  // namespace velmor::app::commands
