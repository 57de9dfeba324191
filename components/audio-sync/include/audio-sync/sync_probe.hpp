// The lag probe: measures how far the microphone trails (positive lag) or
// leads (negative lag) the system-audio reference, with a phase-transform
// weighted cross-correlation (GCC-PHAT) over about one second of both lanes,
// and an estimator that turns noisy per-window lags into one stable lag.
#pragma once

#include <complex>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "audio-sync/delay_line.hpp"
#include "audio-sync/real_fft.hpp"

namespace velmor::audio_sync {

// New samples needed between two analyses (a fixed count, whatever the rate).
inline constexpr uint64_t LAG_ANALYSIS_HOP = 16'000;

enum class SyncEstimatorState : uint8_t {
  Searching = 0,
  Acquiring = 1,
  Locked = 2,
  Holdover = 3,
  Lost = 4
};
std::string debug_text(SyncEstimatorState s);

struct WindowRejection {
  enum class Kind : uint8_t { WeakCorrelation, LagOutlier };
  Kind kind = Kind::WeakCorrelation;
  int64_t nearest_accepted_lag_samples = 0;  // LagOutlier only

  static WindowRejection weak() { return {}; }
  static WindowRejection outlier(int64_t lag) { return {Kind::LagOutlier, lag}; }
  bool operator==(const WindowRejection&) const = default;
};
// "WeakCorrelation", "LagOutlier { nearest_accepted_lag_samples: 480 }".
std::string debug_text(const WindowRejection& r);

// The estimator's report for one analysed window.
struct SyncEstimate {
  SyncEstimatorState state = SyncEstimatorState::Searching;
  std::optional<int64_t> stable_lag;
  std::optional<int64_t> candidate_lag;
  std::optional<float> confidence;
  uint64_t accepted_window_count = 0;
  std::optional<float> drift_ppm;
};

struct NoWindow {};
struct LowSignal {
  SyncEstimate estimate;
  double capture_time_sec = 0;
  float reference_rms = 0;
  float mic_rms = 0;
};
// What the correlation of one analysed window measured.
struct WindowMeasures {
  double capture_time_sec = 0;
  int64_t candidate_lag = 0;
  float peak_ratio = 0;
  float distinctiveness = 0;
  float reference_rms = 0;
  float mic_rms = 0;
};
struct Rejected {
  WindowRejection reason;
  SyncEstimate estimate;
  WindowMeasures measures;
};
struct Accepted {
  SyncEstimate estimate;
  WindowMeasures measures;
};
using SyncOutcome = std::variant<NoWindow, LowSignal, Rejected, Accepted>;

// The estimate of an analysed window; null for NoWindow.
const SyncEstimate* outcome_estimate(const SyncOutcome& outcome);

struct SyncProbeConfig {
  uint32_t sample_rate = 16'000;
  size_t window = 16'384;
  size_t max_lag = 9'600;
  size_t transform_len = 32'768;
  uint64_t analysis_hop = LAG_ANALYSIS_HOP;
  float min_rms = 0.003f;
  std::pair<float, float> search_thresholds{10.0f, 1.15f};  // peak ratio, distinctiveness
  std::pair<float, float> held_thresholds{8.0f, 1.05f};
  uint64_t accepts_to_lock = 3;
  uint64_t recent_windows = 4;
  uint64_t candidate_tolerance = 24;
  uint64_t holdover_windows = 2;
  uint64_t rejections_to_lose = 3;
  uint64_t outlier_tolerance = 48;
  uint64_t lag_history_len = 5;
  bool log_windows = false;

  // The configuration for `sample_rate`; log_windows from AUDIO_SYNC_PROBE.
  static SyncProbeConfig for_rate(uint32_t sample_rate);
};

struct LagEstimator {
  SyncEstimatorState state = SyncEstimatorState::Searching;
  std::optional<int64_t> stable_lag;
  std::deque<std::optional<int64_t>> recent;  // none: a rejected window
  std::deque<int64_t> lag_history;
  uint64_t consecutive_rejections = 0;
  std::optional<std::pair<double, float>> last_accepted;  // capture time, lag
  std::optional<float> drift;                             // samples per second

  bool holds_lag() const {
    return (state == SyncEstimatorState::Locked || state == SyncEstimatorState::Holdover) &&
           stable_lag.has_value();
  }
};

struct SyncProbe {
  SyncProbe(SyncProbeConfig c, RealFft transform) : config(c), fft(std::move(transform)) {}

  SyncProbeConfig config;

  std::vector<float> reference_ring, mic_ring;
  size_t write_pos = 0;
  size_t fill = 0;
  uint64_t total_pushed = 0;
  uint64_t since_analysis = 0;

  std::vector<float> reference_window, mic_window;
  // One transform serves all three FFTs of an analysis: the reference
  // spectrum is copied out before the microphone's is computed, and the
  // correlation comes back in its time buffer.
  RealFft fft;
  std::vector<std::complex<float>> reference_spectrum;

  LagEstimator estimator;

  // Kept for the capture stream: what it logged last, the alignment it acts
  // on and the two delay lines that apply it.
  std::optional<SyncEstimatorState> last_logged_state;
  std::optional<int64_t> last_logged_stable_lag;
  AecReferenceAlignment alignment;
  DelayLine mic_line, speaker_line;
};

// True only when AUDIO_SYNC_PROBE is exactly "1".
bool sync_probe_logging_from_env();

SyncProbe new_sync_probe(uint32_t sample_rate);
SyncProbe new_sync_probe(const SyncProbeConfig& config);

// Pushes one joined block (raw, unshifted lanes) and analyses a window when one
// is due.
SyncOutcome probe_push_block(SyncProbe& probe, std::span<const float> mic,
                             std::span<const float> reference);

SyncEstimate estimator_reject_step(SyncProbe& probe, std::optional<int64_t> candidate,
                                   std::optional<float> confidence);
SyncEstimate estimator_accept_step(SyncProbe& probe, int64_t candidate, float confidence,
                                   double capture_time_sec);
void push_lag_median(SyncProbe& probe, int64_t lag);
std::vector<int64_t> collect_accepted_lags(const std::deque<std::optional<int64_t>>& recent);

// Median of integer lags; an even count averages the two middle values,
// truncating toward zero.
int64_t median_lag(std::vector<int64_t> lags);

// How far the reference is to lead the microphone's echo once aligned.
inline constexpr int64_t AEC_REFERENCE_LEAD = 384;

// Locked or Holdover with a stable lag L: DelaySpeaker(L − lead) for L above
// the lead, DelayMic(lead − L) below it, None at it; every other estimate
// gives None.
AecReferenceAlignment alignment_from_estimate(const SyncEstimate& estimate);

}  // namespace velmor::audio_sync
