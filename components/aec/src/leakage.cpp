// The linear leakage subtraction: whatever the network left in its output
// that is still a scaled copy of the reference is removed with one gain per
// block, estimated robustly and smoothed across blocks. Every value here is
// a 32-bit float, as the gain's history depends on it.
#include <algorithm>
#include <cmath>
#include <compare>
#include <optional>
#include <vector>

#include "aec/leakage.hpp"

namespace velmor::aec {

namespace {

constexpr float kMinRms = 0.0001f;
constexpr float kMinCorrelation = 0.12f;
constexpr float kMaxGain = 1.25f;
constexpr float kResidualRatio = 0.08f;
constexpr float kSmoothing = 0.12f;
constexpr float kTiny = 0.000001f;
constexpr float kSegmentEnergy = 0.00000001f;
constexpr size_t kSegments = 8;

struct Sums {
  float eo = 0, er = 0, c = 0;
};

Sums sums(std::span<const float> o, std::span<const float> r) {
  Sums s;
  for (size_t i = 0; i < o.size(); ++i) {
    s.eo += o[i] * o[i];
    s.er += r[i] * r[i];
    s.c += o[i] * r[i];
  }
  return s;
}

float correlation(const Sums& s) {
  return std::fabs(s.c) / std::max(std::sqrt(s.eo * s.er), kTiny);
}

float gain_of(const Sums& s) {
  return std::clamp(s.c / std::max(s.er, kTiny), -kMaxGain, kMaxGain);
}

// The weighted mean gain of the segments that correlate, with the extreme
// sixth at each end left out; none with fewer than three such segments.
std::optional<float> segment_gain(std::span<const float> o, std::span<const float> r) {
  const size_t n = o.size();
  const size_t len = std::max<size_t>(n / kSegments, 1);
  struct Pair {
    float gain, weight;
  };
  std::vector<Pair> pairs;
  for (size_t start = 0; start < n; start += len) {
    const size_t end = std::min(start + len, n);
    const Sums s = sums(o.subspan(start, end - start), r.subspan(start, end - start));
    if (s.eo > kSegmentEnergy && s.er > kSegmentEnergy && correlation(s) >= kMinCorrelation) {
      pairs.push_back({gain_of(s), s.er});
    }
  }
  if (pairs.size() < 3) return std::nullopt;
  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
    return std::strong_order(a.gain, b.gain) == std::strong_ordering::less;
  });
  const size_t drop = pairs.size() / 6;
  float weighted = 0, total = 0;
  for (size_t i = drop; i < pairs.size() - drop; ++i) {
    weighted += pairs[i].gain * pairs[i].weight;
    total += pairs[i].weight;
  }
  if (!(total > kSegmentEnergy)) return std::nullopt;
  return std::clamp(weighted / total, -kMaxGain, kMaxGain);
}

}  // namespace

void subtract_leakage(std::span<float> output, std::span<const float> reference,
                      LeakGainMemory& leak) {
  const size_t n = std::min(output.size(), reference.size());
  if (n == 0) return;
  auto o = output.first(n);
  auto r = reference.first(n);
  const Sums s = sums(o, r);
  const float fn = static_cast<float>(n);
  const float rms_o = std::sqrt(s.eo / fn);
  const float rms_r = std::sqrt(s.er / fn);
  if (rms_o < kMinRms || rms_r < kMinRms) return;
  if (correlation(s) < kMinCorrelation) return;

  float gain = gain_of(s);
  const float residual = std::max(s.eo - s.c * s.c / std::max(s.er, kTiny), 0.0f);
  const float ratio = std::sqrt(residual / fn) / std::max(rms_o, kTiny);
  if (ratio > kResidualRatio) {
    if (auto g = segment_gain(o, r)) gain = *g;
  }
  const float smoothed = leak.present ? leak.gain + kSmoothing * (gain - leak.gain) : gain;
  leak.gain = smoothed;
  leak.present = true;
  const float applied = ratio > kResidualRatio ? smoothed : gain;
  for (size_t i = 0; i < n; ++i) o[i] = std::min(1.0f, std::max(-1.0f, o[i] - applied * r[i]));
}

}  // namespace velmor::aec
