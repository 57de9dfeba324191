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
#include "fft/real_fft.hpp"

namespace velmor::audio_sync {

// New samples needed between two analyses (a fixed count, whatever the rate).
inline constexpr uint64_t kLagAnalysisHop = 16'000;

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

// How the probe analyses. Build it with for_rate(): the sizes follow the
// rate (at 16 kHz: a window of 16,384 samples, lags up to ±9,600 and a
// transform of 32,768 points); the rest are the same at every rate.
struct SyncProbeConfig {
  uint32_t sample_rate = 0;
  size_t window = 0;
  size_t max_lag = 0;
  size_t transform_len = 0;
  uint64_t analysis_hop = kLagAnalysisHop;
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

// Turns the lags of analysed windows into one stable lag: Searching until a
// window is accepted, Acquiring while accepted lags gather, Locked on the
// median of enough close ones, Holdover while rejections follow a lock, and
// Lost (then Searching again) when too many follow.
class LagEstimator {
 public:
  explicit LagEstimator(const SyncProbeConfig& config) : config_(config) {}

  // A window whose lag passed the correlation tests, captured up to
  // `capture_time_sec`.
  SyncEstimate accept(int64_t candidate, float confidence, double capture_time_sec);
  // A rejected or quiet window, with what it measured if anything.
  SyncEstimate reject(std::optional<int64_t> candidate, std::optional<float> confidence);

  SyncEstimatorState state() const { return state_; }
  std::optional<int64_t> stable_lag() const { return stable_lag_; }
  // Locked or Holdover with a stable lag.
  bool holds_lag() const {
    return (state_ == SyncEstimatorState::Locked || state_ == SyncEstimatorState::Holdover) &&
           stable_lag_.has_value();
  }
  // The lags the stable lag is the median of, oldest first.
  const std::deque<int64_t>& lag_history() const { return lag_history_; }
  // Samples per second, smoothed over the accepted windows.
  std::optional<float> drift() const { return drift_; }

 private:
  void push_lag(int64_t lag);

  SyncProbeConfig config_;
  SyncEstimatorState state_ = SyncEstimatorState::Searching;
  std::optional<int64_t> stable_lag_;
  std::deque<std::optional<int64_t>> recent_;  // none: a rejected window
  std::deque<int64_t> lag_history_;
  uint64_t consecutive_rejections_ = 0;
  std::optional<std::pair<double, float>> last_accepted_;  // capture time, lag
  std::optional<float> drift_;
};

// The lag probe. It keeps the last window of both lanes in two rings and
// analyses them every analysis hop; the caller acts on the estimates.
class SyncProbe {
 public:
  // Pushes one joined block (raw, unshifted lanes) and analyses a window when
  // one is due.
  SyncOutcome push(std::span<const float> mic, std::span<const float> reference);

  const SyncProbeConfig& config() const { return config_; }
  const LagEstimator& estimator() const { return estimator_; }

 private:
  friend SyncProbe new_sync_probe(const SyncProbeConfig& config);
  SyncProbe(const SyncProbeConfig& config, fft::RealFft fft);

  // What the correlation's lag scan found.
  struct Peak {
    int64_t lag = 0;
    float ratio = 0;            // over the mean of the other lags
    float distinctiveness = 0;  // over the strongest lag at least 4 away
  };

  // The steps of a push: take the block into the rings (true when a window
  // is due), copy both windows out oldest first, correlate them, find the
  // peak, and judge the window with the estimator.
  bool take(std::span<const float> mic, std::span<const float> reference);
  void unroll_windows();
  void correlate();
  std::optional<Peak> find_peak() const;
  SyncOutcome judge(const Peak& peak, const WindowMeasures& measures);

  SyncProbeConfig config_;
  std::vector<float> reference_ring_, mic_ring_;
  size_t write_pos_ = 0;
  size_t fill_ = 0;
  uint64_t total_pushed_ = 0;
  uint64_t since_analysis_ = 0;
  std::vector<float> reference_window_, mic_window_;
  // One transform serves all three FFTs of an analysis: the reference
  // spectrum is copied out before the microphone's is computed, and the
  // correlation comes back in its time buffer.
  fft::RealFft fft_;
  std::vector<std::complex<float>> reference_spectrum_;
  LagEstimator estimator_;
};

// True only when AUDIO_SYNC_PROBE is exactly "1".
bool sync_probe_logging_from_env();

// The probe for `sample_rate`, configured by SyncProbeConfig::for_rate.
SyncProbe new_sync_probe(uint32_t sample_rate);
SyncProbe new_sync_probe(const SyncProbeConfig& config);

// Median of integer lags; an even count averages the two middle values,
// truncating toward zero.
int64_t median_lag(std::vector<int64_t> lags);

// How far the reference is to lead the microphone's echo once aligned.
inline constexpr int64_t kAecReferenceLead = 384;

// Locked or Holdover with a stable lag L: DelaySpeaker(L − lead) for L above
// the lead, DelayMic(lead − L) below it, None at it; every other estimate
// gives None.
AecReferenceAlignment alignment_from_estimate(const SyncEstimate& estimate);

}  // namespace velmor::audio_sync
