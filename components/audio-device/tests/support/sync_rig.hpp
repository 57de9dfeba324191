// The sample-synchronous rig of the test environment (scripts/test-env): one
// stereo stream into the rig's sink, whose left channel reaches the
// system-audio loopback when the rig is the default output and whose right
// channel reaches the rig's microphone. The player puts the same noise on
// both channels, the right one `offset` samples later, so a capture that
// keeps its lanes in step records them exactly `offset` samples apart.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/pacat_pipe.hpp"
#include "support/pulse_test_env.hpp"

namespace velmor::audio::testing {

// The rig's players keep a generous buffer: its two channels cannot slip
// against each other, so only an underrun could spoil what they play.
inline constexpr unsigned kRigLatencyMs = 200;

class RigPlayer {
 public:
  static constexpr uint32_t kRate = 16000;

  explicit RigPlayer(size_t offset, float amplitude = 0.3f)
      : offset_(offset), amplitude_(amplitude), pipe_(test_rig(), kRate, 2, kRigLatencyMs) {
    if (pipe_.ok()) writer_ = std::thread([this] { run(); });
  }
  ~RigPlayer() {
    pipe_.end();
    if (writer_.joinable()) writer_.join();
  }
  bool started() const { return pipe_.ok(); }

 private:
  // White noise from a fixed generator; 20 ms per write, paced by the player.
  void run() {
    std::vector<float> history(offset_ + 1, 0.0f);
    std::vector<float> block(2 * kRate / 50);
    uint32_t state = 12345;
    size_t n = 0;
    for (;;) {
      for (size_t i = 0; i < block.size(); i += 2, ++n) {
        state = state * 1664525u + 1013904223u;
        const float x = amplitude_ * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
        history[n % history.size()] = x;
        block[i] = x;
        block[i + 1] = n >= offset_ ? history[(n - offset_) % history.size()] : 0.0f;
      }
      if (!pipe_.write(block.data(), block.size())) return;
    }
  }

  size_t offset_;
  float amplitude_;
  PacatPipe pipe_;
  std::thread writer_;
};

// How far `later` lags `earlier` over one stretch: the lag within
// center ± spread at which later[at + i + lag] best repeats earlier[at + i]
// for i < length. None when the two do not correlate there (silence on a
// lane).
inline std::optional<long> lag_over(const std::vector<float>& earlier,
                                    const std::vector<float>& later, size_t at, size_t length,
                                    long center, long spread) {
  const long begin = static_cast<long>(at);
  const long n = static_cast<long>(length);
  double e1 = 0.0, e2 = 0.0;
  for (long i = begin; i < begin + n; ++i) {
    e1 += static_cast<double>(earlier[i]) * earlier[i];
    e2 += static_cast<double>(later[i + center]) * later[i + center];
  }
  if (e1 <= 0.0 || e2 <= 0.0) return std::nullopt;
  double best = 0.0;
  long found = 0;
  for (long lag = center - spread; lag <= center + spread; ++lag) {
    double c = 0.0;
    for (long i = begin; i < begin + n; ++i) c += static_cast<double>(earlier[i]) * later[i + lag];
    if (c > best) {
      best = c;
      found = lag;
    }
  }
  if (best / std::sqrt(e1 * e2) < 0.3) return std::nullopt;
  return found;
}

// Whether a lane carries sound throughout [at, at + length): no stretch of
// exact zeros (silence; the rig's noise is never zero for long).
inline bool sounds_throughout(const std::vector<float>& lane, size_t at, size_t length) {
  constexpr size_t kSilence = 32;
  size_t zeros = 0;
  for (size_t i = at; i < at + length; ++i) {
    zeros = lane[i] == 0.0f ? zeros + 1 : 0;
    if (zeros >= kSilence) return false;
  }
  return true;
}

// The lanes' offset in a recording of the rig, block by block: every block
// of `block` samples from `from` to `to` in which both lanes carry the rig's
// sound throughout must sit within ±tolerance of `offset` (the microphone
// later), and at least `least` blocks must. A block in which a lane is
// silent for a while (starting, stopping, the player's stream moving
// between outputs) cannot be measured and is left out. Answers what is
// wrong ("" when nothing is), with each block's place so that a failure
// shows where the lanes slipped.
inline std::string blocks_out_of_step(const std::vector<float>& room, const std::vector<float>& mic,
                                      size_t from, size_t to, size_t block, long offset,
                                      long tolerance, size_t least) {
  std::string wrong;
  size_t measured = 0;
  const long spread = static_cast<long>(block) / 8;
  const size_t reach = static_cast<size_t>(offset + spread);
  for (size_t at = from / block * block; at + block <= to; at += block) {
    if (at + block + reach > std::min(room.size(), mic.size())) break;
    if (offset < spread && at < static_cast<size_t>(spread - offset)) continue;
    if (!sounds_throughout(room, at, block) ||
        !sounds_throughout(mic, at + static_cast<size_t>(offset), block)) {
      continue;
    }
    const auto lag = lag_over(room, mic, at, block, offset, spread);
    ++measured;
    if (!lag) {
      wrong += " block " + std::to_string(at / block) + ": no lag;";
    } else if (std::abs(*lag - offset) > tolerance) {
      wrong += " block " + std::to_string(at / block) + ": " + std::to_string(*lag) + ";";
    }
  }
  if (measured < least) {
    wrong += " only " + std::to_string(measured) + " blocks with sound on both lanes";
  }
  return wrong;
}

}  // namespace velmor::audio::testing
