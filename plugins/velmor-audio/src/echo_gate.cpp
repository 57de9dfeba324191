#include "velmor-audio/echo_gate.hpp"

#include <algorithm>
#include <cmath>

#include "velmor-audio/levels.hpp"

namespace velmor::audio_plugin {

namespace {
// The microphone and output levels sit on this offset so that digital
// silence reads as -100 dB rather than the floor.
constexpr float kLevelOffset = 1e-5f;
// Talk thresholds of the output; deliberately not tied to room_floor_db.
constexpr float kTalkOverEchoDb = -55.0f;
constexpr float kTalkPlainDb = -50.0f;
constexpr float kEstimateKeep = 0.95f;
constexpr float kEstimateTake = 0.05f;
// How far one update may pull the echo-loss estimate down before weighting.
constexpr float kEstimateStepDb = 3.0f;

uint32_t count_down(uint32_t v) {
  return v == 0 ? 0 : v - 1;
}
}  // namespace

EchoGate::EchoGate(const GateConfig& config) : config_(config) {
  room_ring_.fill(kLevelFloorDb);
}

float EchoGate::ring_max() const {
  return *std::max_element(room_ring_.begin(), room_ring_.end());
}

bool EchoGate::evaluate(float room_db, float mic_db, float out_db) {
  room_ring_[ring_pos_] = room_db;
  ring_pos_ = (ring_pos_ + 1) % room_ring_.size();

  if (room_db > config_.room_floor_db) {
    room_countdown_ = config_.room_hold;
    if (out_db - mic_db < -config_.echo_margin_db) {
      // The canceller took most of this sub-block away: it is echo only.
      const float d = mic_db - room_db;
      if (!echo_loss_) {
        echo_loss_ = d;
      } else {
        const float floor = *echo_loss_ - kEstimateStepDb;
        echo_loss_ = kEstimateKeep * *echo_loss_ + kEstimateTake * std::fmax(floor, d);
      }
    }
  } else {
    room_countdown_ = count_down(room_countdown_);
  }

  bool talk;
  if (echo_loss_ && mic_db > ring_max() + *echo_loss_ + config_.talk_margin_db) {
    // Louder than the loudest recent room sound can explain.
    talk = out_db > kTalkOverEchoDb;
  } else {
    talk = out_db > kTalkPlainDb && out_db - mic_db > -config_.pass_margin_db;
  }

  talk_countdown_ = talk ? config_.talk_hold : count_down(talk_countdown_);
  if (talk_countdown_ == 0 && room_countdown_ != 0) {
    mute_countdown_ = config_.mute_hold;
  } else {
    mute_countdown_ = count_down(mute_countdown_);
  }
  ++blocks_;
  const bool mute = mute_countdown_ != 0;
  if (mute) ++muted_blocks_;
  return mute;
}

void EchoGate::apply(std::span<float> sub, bool mute) {
  // Both fades stop at the end of the sub-block: a short last sub-block
  // (a block that is not a multiple of 320) is faded only as far as it goes.
  const size_t fade = std::min(sub.size(), kGateFadeSamples);
  const float steps = static_cast<float>(kGateFadeSamples);
  if (mute) {
    if (muted_) {
      std::fill(sub.begin(), sub.end(), 0.0f);
    } else {
      for (size_t i = 0; i < fade; ++i) sub[i] *= 1.0f - static_cast<float>(i + 1) / steps;
      std::fill(sub.begin() + static_cast<std::ptrdiff_t>(fade), sub.end(), 0.0f);
    }
  } else if (muted_) {
    for (size_t i = 0; i < fade; ++i) sub[i] *= static_cast<float>(i + 1) / steps;
  }
  muted_ = mute;
}

void EchoGate::run(std::span<float> out, std::span<const float> mic, std::span<const float> room,
                   size_t n) {
  for (size_t s = 0; s < n; s += kGateBlockSamples) {
    const size_t len = std::min(kGateBlockSamples, n - s);
    const float r = level_db(room.subspan(s, len));
    const float m = level_db(mic.subspan(s, len), kLevelOffset);
    const float o = level_db(out.subspan(s, len), kLevelOffset);
    apply(out.subspan(s, len), evaluate(r, m, o));
  }
}

}  // namespace velmor::audio_plugin
