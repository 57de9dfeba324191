// The residual echo gate: mutes the cleaned microphone in 20 ms sub-blocks
// where the room sounds and nobody near the microphone talks, with short
// fades at the edges.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "velmor-audio/constants.hpp"

namespace velmor::audio_plugin {

// Sub-blocks of 20 ms, with fades of 5 ms.
inline constexpr size_t kGateBlockSamples = size_t{kCaptureRateHz} * 20 / 1000;
inline constexpr size_t kGateFadeSamples = size_t{kCaptureRateHz} * 5 / 1000;
static_assert(kGateFadeSamples <= kGateBlockSamples);

struct GateConfig {
  float echo_margin_db = 15.0f;
  float room_floor_db = -50.0f;
  uint32_t mute_hold = 5;
  uint32_t room_hold = 15;
  float talk_margin_db = 6.0f;
  float pass_margin_db = 6.0f;
  uint32_t talk_hold = 10;
};

class EchoGate {
 public:
  explicit EchoGate(const GateConfig& config);

  // Gates out[0 .. n) in place, judging each sub-block from the output, the
  // raw microphone and the room. The caller keeps n within all three spans.
  void run(std::span<float> out, std::span<const float> mic, std::span<const float> room, size_t n);

  // One sub-block's decision from its room, microphone and output levels
  // (dB): advances the state and counters and answers whether it is muted.
  bool evaluate(float room_db, float mic_db, float out_db);

  uint64_t blocks() const { return blocks_; }
  uint64_t muted_blocks() const { return muted_blocks_; }
  // The echo-loss estimate once a sub-block of pure echo has set it.
  std::optional<float> echo_loss() const { return echo_loss_; }
  bool muted() const { return muted_; }

 private:
  // Fades or zeroes one sub-block according to the decision just taken.
  void apply(std::span<float> sub, bool mute);
  float ring_max() const;

  GateConfig config_;
  std::array<float, 6> room_ring_;
  size_t ring_pos_ = 0;
  std::optional<float> echo_loss_;
  uint32_t room_countdown_ = 0;
  uint32_t talk_countdown_ = 0;
  uint32_t mute_countdown_ = 0;
  bool muted_ = false;
  uint64_t blocks_ = 0;
  uint64_t muted_blocks_ = 0;
};

}  // namespace velmor::audio_plugin
