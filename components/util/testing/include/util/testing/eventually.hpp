// Waiting, in real time, for something another thread or process brings
// about: the condition is polled until it holds or the limit has passed.
#pragma once

#include <chrono>
#include <thread>

namespace velmor::test_support {

// Whether `condition` came to hold within `limit`; it is asked once more
// after the limit, so a slow machine that got there late still passes.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(5),
                std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace velmor::test_support
