// Waiting, in real time and briefly, for something another thread brings
// about (a stream thread that ends, a flag it clears).
#pragma once

#include <chrono>
#include <thread>

namespace velmor::audio::testing {

template <class F>
bool eventually(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace velmor::audio::testing
