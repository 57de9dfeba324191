/*
 * Measures how many samples the microphone lags the reference. Both lanes fill a pair of rings,
 * and once a window is full and a hop has passed, push() unrolls the rings, correlates them, picks
 * the peak and judges it. The verdict goes to the estimator, which holds the state that in turn
 * selects the thresholds for the next window. The steps must run in this order, because they hand
 * data on through shared window and transform buffers.
 */
#include "audio-sync/sync_probe.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "util/panic.hpp"

namespace velmor::audio_sync {

namespace {

constexpr float kEpsilon = 1.1920929e-07f;  // 2^-23

size_t next_pow2(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

float rms(std::span<const float> x) {
  double sum = 0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(std::max<size_t>(x.size(), 1))));
}

// A threshold of about zero counts as just met, which keeps the division defined.
float quotient(float value, float threshold) {
  return threshold > kEpsilon ? value / threshold : 1.0f;
}

}  // namespace

std::string debug_text(SyncEstimatorState s) {
  switch (s) {
    case SyncEstimatorState::Searching:
      return "Searching";
    case SyncEstimatorState::Acquiring:
      return "Acquiring";
    case SyncEstimatorState::Locked:
      return "Locked";
    case SyncEstimatorState::Holdover:
      return "Holdover";
    case SyncEstimatorState::Lost:
      return "Lost";
  }
  return "Searching";
}

std::string debug_text(const WindowRejection& r) {
  if (r.kind == WindowRejection::Kind::WeakCorrelation) return "WeakCorrelation";
  return "LagOutlier { nearest_accepted_lag_samples: " +
         std::to_string(r.nearest_accepted_lag_samples) + " }";
}

// The pointer refers into the outcome, so it is valid only while that object lives and keeps its
// alternative; NoWindow gives null.
const SyncEstimate* outcome_estimate(const SyncOutcome& outcome) {
  return std::visit(
      [](const auto& o) -> const SyncEstimate* {
        if constexpr (std::is_same_v<std::decay_t<decltype(o)>, NoWindow>) {
          return nullptr;
        } else {
          return &o.estimate;
        }
      },
      outcome);
}

bool sync_probe_logging_from_env() {
  const char* v = std::getenv("AUDIO_SYNC_PROBE");
  return v && std::string_view(v) == "1";
}

SyncProbeConfig SyncProbeConfig::for_rate(uint32_t sample_rate) {
  SyncProbeConfig c;
  c.sample_rate = sample_rate;
  const size_t rate = sample_rate;
  // Room for the longest lag plus 400 ms of overlap. At 16 kHz that is 9600 + 6400 = 16000,
  // rounded up to 16384; at 1 kHz the minimum of 4096 applies.
  c.window = std::max<size_t>(4096, next_pow2(rate * 600 / 1000 + rate * 400 / 1000));
  c.max_lag = std::min(c.window - 1, std::max<size_t>(960, rate * 600 / 1000));
  // Twice the window leaves room for zero padding, so positive and negative lags do not wrap onto
  // each other.
  c.transform_len = next_pow2(2 * c.window);
  c.log_windows = sync_probe_logging_from_env();
  return c;
}

SyncProbe new_sync_probe(uint32_t sample_rate) {
  return new_sync_probe(SyncProbeConfig::for_rate(sample_rate));
}

SyncProbe new_sync_probe(const SyncProbeConfig& config) {
  auto fft = fft::RealFft::plan(config.transform_len);
  if (!fft) panic("lag probe: " + fft.error().text);
  return SyncProbe(config, std::move(fft).value());
}

SyncProbe::SyncProbe(const SyncProbeConfig& config, fft::RealFft fft)
    : config_(config),
      reference_ring_(config.window, 0.0f),
      mic_ring_(config.window, 0.0f),
      reference_window_(config.window, 0.0f),
      mic_window_(config.window, 0.0f),
      fft_(std::move(fft)),
      reference_spectrum_(config.transform_len / 2 + 1),
      estimator_(config) {}

SyncOutcome SyncProbe::push(std::span<const float> mic, std::span<const float> reference) {
  if (!take(mic, reference)) return NoWindow{};
  unroll_windows();
  const float ref_rms = rms(reference_window_);
  const float mic_rms = rms(mic_window_);
  const double capture_time =
      static_cast<double>(total_pushed_) / static_cast<double>(config_.sample_rate);
  if (ref_rms < config_.min_rms || mic_rms < config_.min_rms) {
    // Silence counts as a rejection without a candidate, so a long quiet stretch loses a held lag.
    return LowSignal{estimator_.reject(std::nullopt, std::nullopt), capture_time, ref_rms, mic_rms};
  }
  correlate();
  const auto peak = find_peak();
  // A flat correlation leaves the estimator untouched: it is neither accepted nor rejected.
  if (!peak) return NoWindow{};
  return judge(*peak,
               {capture_time, peak->lag, peak->ratio, peak->distinctiveness, ref_rms, mic_rms});
}

bool SyncProbe::take(std::span<const float> mic, std::span<const float> reference) {
  const size_t window = config_.window;
  // One write position serves both rings, so they must advance together; the surplus of a longer
  // span is dropped.
  const size_t n = std::min(mic.size(), reference.size());
  for (size_t i = 0; i < n; ++i) {
    reference_ring_[write_pos_] = reference[i];
    mic_ring_[write_pos_] = mic[i];
    write_pos_ = (write_pos_ + 1) % window;
    fill_ = std::min(fill_ + 1, window);
  }
  total_pushed_ += n;
  since_analysis_ += n;
  if (fill_ < window || since_analysis_ < config_.analysis_hop) return false;
  // Tested once per push and set to zero, not reduced by the hop, so analyses fall on block ends.
  // With blocks of 1920, a window of 16384 and a hop of 16000, each ninth block (17280 samples) is
  // analysed.
  since_analysis_ = 0;
  return true;
}

// Oldest sample first: the write position points at the oldest one.
void SyncProbe::unroll_windows() {
  // Relies on full rings, which take() ensures before it returns true. With a window of 16384 and
  // 17280 samples pushed, write_pos_ is 896: 15488 samples are copied first, then the 896 from the
  // ring's start.
  const size_t head = config_.window - write_pos_;
  for (auto [ring, window] :
       {std::pair{&reference_ring_, &reference_window_}, std::pair{&mic_ring_, &mic_window_}}) {
    std::copy_n(ring->begin() + static_cast<ptrdiff_t>(write_pos_), head, window->begin());
    std::copy_n(ring->begin(), write_pos_, window->begin() + static_cast<ptrdiff_t>(head));
  }
}

// The phase-transform weighted cross-correlation of the two windows, each
// without its mean and zero-padded to the transform length; it is left in
// the transform's time buffer, lag tau at tau (negative lags wrap around).
void SyncProbe::correlate() {
  const auto load = [&](const std::vector<float>& window) {
    double sum = 0;
    for (float v : window) sum += v;
    const float mean = static_cast<float>(sum / static_cast<double>(window.size()));
    auto time = fft_.time();
    for (size_t i = 0; i < window.size(); ++i) time[i] = window[i] - mean;
    std::fill(time.begin() + static_cast<ptrdiff_t>(window.size()), time.end(), 0.0f);
  };
  load(reference_window_);
  fft_.forward();
  // Copied out because the microphone's transform reuses the same buffers.
  std::copy(fft_.freq().begin(), fft_.freq().end(), reference_spectrum_.begin());
  load(mic_window_);
  fft_.forward();
  auto x = fft_.freq();
  for (size_t k = 0; k < x.size(); ++k) {
    // Conjugating the reference makes a microphone that lags it peak at a positive tau.
    const std::complex<float> p = x[k] * std::conj(reference_spectrum_[k]);
    const float mag = std::hypot(p.real(), p.imag());
    // Each bin keeps only its phase; one with almost no magnitude has no usable phase and is
    // zeroed.
    x[k] = mag > kEpsilon ? p / mag : std::complex<float>(0.0f, 0.0f);
  }
  fft_.inverse();
}

// The strongest lag within ±max_lag of the correlation, and how far it stands
// out; none when the correlation is flat zero.
std::optional<SyncProbe::Peak> SyncProbe::find_peak() const {
  const auto corr = fft_.time();
  const int64_t max_lag = static_cast<int64_t>(config_.max_lag);
  const int64_t len = static_cast<int64_t>(config_.transform_len);
  const auto at = [&](int64_t tau) {
    // The absolute value lets a polarity-inverted echo peak as well. With a transform length of
    // 32768, lag -100 is read at 32668.
    return std::fabs(corr[static_cast<size_t>(tau < 0 ? len + tau : tau)]);
  };
  float peak = -1.0f;
  int64_t peak_lag = 0;
  double sum = 0;
  for (int64_t tau = -max_lag; tau <= max_lag; ++tau) {
    const float v = at(tau);
    sum += v;
    if (v > peak) {
      peak = v;
      peak_lag = tau;
    }
  }
  // The negated test also covers a peak still at -1, which is what a correlation of nothing but
  // NaN leaves.
  if (!(peak > kEpsilon)) return std::nullopt;

  const int64_t count = 2 * max_lag + 1;
  const float floor = static_cast<float>(std::max(sum - peak, 0.0) /
                                         static_cast<double>(std::max<int64_t>(count - 1, 1)));
  float runner_up = 0.0f;
  for (int64_t tau = -max_lag; tau <= max_lag; ++tau) {
    // Lags within 3 of the peak are taken as part of it and skipped: a peak at 480 leaves out 477
    // to 483.
    if (std::llabs(tau - peak_lag) >= 4) runner_up = std::max(runner_up, at(tau));
  }
  return Peak{peak_lag, peak / std::max(floor, 1e-6f), peak / std::max(runner_up, 1e-6f)};
}

// Accepts the window's lag, or rejects it as weak (against the thresholds of
// the estimator's state) or, while a lag is held, as an outlier.
SyncOutcome SyncProbe::judge(const Peak& peak, const WindowMeasures& measures) {
  const auto& c = config_;
  const bool held = estimator_.holds_lag();
  const auto [t_ratio, t_distinct] = held ? c.held_thresholds : c.search_thresholds;
  // The weaker of the two margins decides; 1 means just at the threshold.
  const float confidence =
      std::min(quotient(peak.ratio, t_ratio), quotient(peak.distinctiveness, t_distinct));
  const auto reject = [&](WindowRejection reason) {
    return Rejected{reason, estimator_.reject(peak.lag, confidence), measures};
  };
  // Written so that a NaN measure fails the test.
  if (!(peak.ratio >= t_ratio) || !(peak.distinctiveness >= t_distinct)) {
    return reject(WindowRejection::weak());
  }
  if (held) {
    // Copied before reject(), which may drop the held lag that the reason reports.
    const int64_t stable = *estimator_.stable_lag();
    if (static_cast<uint64_t>(std::llabs(peak.lag - stable)) > c.outlier_tolerance) {
      return reject(WindowRejection::outlier(stable));
    }
  }
  return Accepted{estimator_.accept(peak.lag, confidence, measures.capture_time_sec), measures};
}

AecReferenceAlignment alignment_from_estimate(const SyncEstimate& estimate) {
  const bool held = estimate.state == SyncEstimatorState::Locked ||
                    estimate.state == SyncEstimatorState::Holdover;
  // A Lost estimate still carries its old lag, so the state must be checked as well.
  if (!held || !estimate.stable_lag) return AecReferenceAlignment::none();
  // The reference is to lead the echo by kAecReferenceLead, not meet it: a
  // room's echo has energy before its strongest arrival, and the canceller
  // needs the reference that caused it.
  const int64_t lag = *estimate.stable_lag - kAecReferenceLead;
  // With a lead of 384, a stable lag of 1000 delays the speaker by 616, while one of 120 gives
  // -264 and delays the microphone by 264.
  if (lag > 0) return AecReferenceAlignment::delay_speaker(static_cast<uint64_t>(lag));
  if (lag < 0) return AecReferenceAlignment::delay_mic(static_cast<uint64_t>(-lag));
  return AecReferenceAlignment::none();
}

}  // namespace velmor::audio_sync
