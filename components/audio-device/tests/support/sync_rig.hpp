// The sample-synchronous rig of the test environment (scripts/test-env): one
// stereo stream into the rig's sink, whose left channel reaches the
// system-audio loopback when the rig is the default output and whose right
// channel reaches the rig's microphone. The player puts the same noise on
// both channels, the right one `offset` samples later, so a capture that
// keeps its lanes in step records them exactly `offset` samples apart.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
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

// The lag within ±max_lag at which `later` best repeats `earlier` (both at the
// same rate, the same length): later[i + lag] ≈ earlier[i]. None when the two
// do not correlate (silence on a lane).
inline std::optional<long> best_lag(const std::vector<float>& earlier,
                                    const std::vector<float>& later, long max_lag) {
  const long n = static_cast<long>(std::min(earlier.size(), later.size()));
  double best = 0.0, e1 = 0.0, e2 = 0.0;
  long at = 0;
  for (long i = 0; i < n; ++i) {
    e1 += static_cast<double>(earlier[i]) * earlier[i];
    e2 += static_cast<double>(later[i]) * later[i];
  }
  if (e1 <= 0.0 || e2 <= 0.0) return std::nullopt;
  for (long lag = -max_lag; lag <= max_lag; ++lag) {
    double c = 0.0;
    for (long i = std::max(0L, -lag); i < n && i + lag < n; ++i) {
      c += static_cast<double>(earlier[i]) * later[i + lag];
    }
    if (c > best) {
      best = c;
      at = lag;
    }
  }
  if (best / std::sqrt(e1 * e2) < 0.3) return std::nullopt;
  return at;
}

// The lanes' lags in a recording of the rig from where both lanes first
// carry sound at or after `from` (say, where a lane's new run began): over
// the first quarter second, which a run's first placement alone decides, and
// over the second after that. None while the recording is too short.
struct RigLags {
  std::optional<long> first_quarter;
  std::optional<long> next_second;
};
inline std::optional<RigLags> rig_lags_from(const std::vector<float>& room,
                                            const std::vector<float>& mic, size_t from,
                                            size_t rate) {
  const size_t n = std::min(room.size(), mic.size());
  size_t begin = from;
  while (begin < n && (mic[begin] == 0.0f || room[begin] == 0.0f)) ++begin;
  const size_t quarter = rate / 4;
  if (begin + quarter + rate > n) return std::nullopt;
  const auto lag = [&](size_t at, size_t length) {
    const auto slice = [&](const std::vector<float>& v) {
      return std::vector<float>(v.begin() + static_cast<ptrdiff_t>(at),
                                v.begin() + static_cast<ptrdiff_t>(at + length));
    };
    return best_lag(slice(room), slice(mic), static_cast<long>(quarter) / 2);
  };
  return RigLags{lag(begin, quarter), lag(begin + quarter, rate)};
}

}  // namespace velmor::audio::testing
