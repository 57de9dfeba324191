// Waiting, in real time and briefly, for something another thread brings
// about.
#pragma once

#include <chrono>
#include <thread>

namespace velmor::recording::testing {

template <class F>
bool eventually(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace velmor::recording::testing
