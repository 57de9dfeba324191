#include "velmor-audio/levels.hpp"

#include <cmath>

namespace velmor::audio_plugin {

namespace {
constexpr float kAmplitudeFloor = 1e-9f;
}

float rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  float sum = 0.0f;
  for (float x : samples) sum += x * x;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

float level_db(std::span<const float> samples, float offset) {
  // fmax returns the floor when its other argument is NaN.
  return 20.0f * std::log10(std::fmax(rms(samples) + offset, kAmplitudeFloor));
}

}  // namespace velmor::audio_plugin
