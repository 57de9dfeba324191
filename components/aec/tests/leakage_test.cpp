#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "aec/leakage.hpp"

namespace velmor::aec {
namespace {

constexpr size_t kN = 1'920;

// Sine and cosine with 5 whole periods in every eighth of the block, so they
// are orthogonal over the block and over each segment of the gain estimate.
float sine(size_t i) {
  return std::sin(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / 48.0f);
}
float cosine(size_t i) {
  return std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / 48.0f);
}

struct Case {
  const char* name;
  // output[i] = gain(segment) * r[i] + residual * q[i]
  std::vector<float> segment_gains;  // one gain, or eight
  float residual;
  float reference_amplitude;
  std::vector<bool> reference_in_segment;  // empty: everywhere
  std::optional<float> memory;             // the memory before the call
  std::optional<float> applied;            // none: nothing subtracted
  std::optional<float> memory_after;       // none: memory untouched
};

// gtest names a failing case by its parameter; the name says which one.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class Leakage : public testing::TestWithParam<Case> {};

TEST_P(Leakage, SubtractsTheExpectedGain) {
  const Case& c = GetParam();
  std::vector<float> r(kN), o(kN);
  for (size_t i = 0; i < kN; ++i) {
    const size_t segment = i / (kN / 8);
    const bool on = c.reference_in_segment.empty() || c.reference_in_segment[segment];
    r[i] = on ? c.reference_amplitude * sine(i) : 0.0f;
    const float g = c.segment_gains.size() == 1 ? c.segment_gains[0] : c.segment_gains[segment];
    o[i] = g * r[i] + c.residual * cosine(i);
  }
  LeakGainMemory leak;
  if (c.memory) leak = {true, *c.memory};
  const LeakGainMemory before = leak;
  auto out = o;
  subtract_leakage(out, r, leak);
  if (!c.applied) {
    EXPECT_EQ(out, o);
  } else {
    for (size_t i = 0; i < kN; ++i) {
      const float want = std::clamp(o[i] - *c.applied * r[i], -1.0f, 1.0f);
      ASSERT_NEAR(out[i], want, 2e-4f) << i;
    }
  }
  if (!c.memory_after) {
    EXPECT_EQ(leak.present, before.present);
    EXPECT_EQ(leak.gain, before.gain);
  } else {
    EXPECT_TRUE(leak.present);
    EXPECT_NEAR(leak.gain, *c.memory_after, 1e-4f);
  }
}

const std::vector<bool> kTwoSegments = {true, true, false, false, false, false, false, false};
// residual 0.025031 against gain 0.5 gives a residual ratio of 0.05;
// residual 0.1 against 0.5 about 0.196.
INSTANTIATE_TEST_SUITE_P(
    Cases, Leakage,
    testing::Values(
        Case{"silent_reference", {0.5f}, 0.1f, 0.00005f, {}, 0.3f, std::nullopt, std::nullopt},
        Case{"silent_output", {0.0f}, 0.00005f, 0.5f, {}, 0.3f, std::nullopt, std::nullopt},
        // o = 0.11 r + 0.99392 q (|r| = |q|): correlation 0.11.
        Case{"weak_correlation",
             {0.11f * 0.5f},
             0.99392f * 0.5f,
             1.0f,
             {},
             0.3f,
             std::nullopt,
             std::nullopt},
        Case{"small_residual_applies_the_least_squares_gain_and_takes_it_into_an_empty_memory",
             {0.5f},
             0.025031f,
             1.0f,
             {},
             std::nullopt,
             0.5f,
             0.5f},
        Case{"small_residual_applies_the_least_squares_gain_and_moves_the_memory_12_percent",
             {0.5f},
             0.025031f,
             1.0f,
             {},
             0.2f,
             0.5f,
             0.236f},
        Case{"large_residual_applies_the_trimmed_segment_mean_smoothed",
             {0.1f, 0.9f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
             0.1f,
             1.0f,
             {},
             0.2f,
             0.2f + 0.12f * (0.5f - 0.2f),
             0.2f + 0.12f * (0.5f - 0.2f)},
        Case{"trimmed_mean_drops_one_gain_at_each_end",
             {1.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.2f},
             0.1f,
             1.0f,
             {},
             std::nullopt,
             0.55f,
             0.55f},
        Case{"two_qualifying_segments_smooth_the_least_squares_gain",
             {0.5f},
             0.1f,
             1.0f,
             kTwoSegments,
             0.2f,
             0.2f + 0.12f * (0.5f - 0.2f),
             0.2f + 0.12f * (0.5f - 0.2f)},
        Case{
            "gain_clamped_and_output_clamped", {3.0f}, 0.0f, 0.8f, {}, std::nullopt, 1.25f, 1.25f}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmor::aec
