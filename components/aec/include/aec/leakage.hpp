// The linear leakage subtraction that follows the echo canceller's models.
#pragma once

#include <span>

namespace velmor::aec {

// The smoothed leakage gain, carried from block to block; emptied whenever
// the canceller is built, reset or realigned.
struct LeakGainMemory {
  bool present = false;
  float gain = 0.0f;
  void clear() { *this = {}; }
};

// Removes from `output` what is still a scaled copy of `reference` (the
// first |output| samples of it), with a gain smoothed through `leak`.
void subtract_leakage(std::span<float> output, std::span<const float> reference,
                      LeakGainMemory& leak);

}  // namespace velmor::aec
