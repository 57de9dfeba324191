// Signal levels in dBFS as the gate and the capture loop judge them: single
// precision, sums in index order, a floor that also absorbs NaN.
#pragma once

#include <span>

namespace velmor::audio_plugin {

// The quietest level any signal reads as.
inline constexpr float kLevelFloorDb = -180.0f;

// √(Σx² ÷ len) in single precision; 0 for an empty span (NaN propagates).
float rms(std::span<const float> samples);

// 20·log10(max(rms + offset, 1e-9)); a NaN anywhere gives the floor.
float level_db(std::span<const float> samples, float offset = 0.0f);

}  // namespace velmor::audio_plugin
