// Deterministic test signals for the benchmarks.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace velmor::bench {

// Noise shaped a little like speech: low-passed, with a syllable-rate
// envelope.
inline std::vector<float> speechlike(size_t n, uint32_t seed, float level = 0.1f) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.0f, 1.0f);
  std::vector<float> v(n);
  float lp = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    lp = 0.85f * lp + 0.15f * d(rng);
    const float envelope =
        0.6f + 0.4f * std::sin(static_cast<float>(i) * 2.0f * 3.14159265f * 4.0f / 16'000.0f);
    v[i] = level * envelope * lp * 3.0f;
  }
  return v;
}

// `x` heard `delay` samples later at `gain`.
inline std::vector<float> echo_of(const std::vector<float>& x, size_t delay, float gain) {
  std::vector<float> y(x.size(), 0.0f);
  for (size_t i = delay; i < x.size(); ++i) y[i] = gain * x[i - delay];
  return y;
}

}  // namespace velmor::bench
