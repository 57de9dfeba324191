#include "audio-sync/sync_probe.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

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

float quotient(float value, float threshold) {
  return threshold > kEpsilon ? value / threshold : 1.0f;
}

uint64_t accepted_count(const LagEstimator& e) {
  return static_cast<uint64_t>(
      std::count_if(e.recent.begin(), e.recent.end(), [](const auto& v) { return v.has_value(); }));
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
  c.window = std::max<size_t>(4096, next_pow2(rate * 600 / 1000 + rate * 400 / 1000));
  c.max_lag = std::min(c.window - 1, std::max<size_t>(960, rate * 600 / 1000));
  c.transform_len = next_pow2(2 * c.window);
  c.log_windows = sync_probe_logging_from_env();
  return c;
}

SyncProbe new_sync_probe(uint32_t sample_rate) {
  return new_sync_probe(SyncProbeConfig::for_rate(sample_rate));
}

SyncProbe new_sync_probe(const SyncProbeConfig& config) {
  auto fft = RealFft::plan(config.transform_len);
  if (!fft) panic("lag probe: " + fft.error().text);
  SyncProbe probe{config, std::move(fft).value()};
  probe.reference_ring.assign(config.window, 0.0f);
  probe.mic_ring.assign(config.window, 0.0f);
  probe.reference_window.assign(config.window, 0.0f);
  probe.mic_window.assign(config.window, 0.0f);
  probe.reference_spectrum.assign(config.transform_len / 2 + 1, {});
  probe.mic_line = DelayLine(config.max_lag);
  probe.speaker_line = DelayLine(config.max_lag);
  return probe;
}

int64_t median_lag(std::vector<int64_t> lags) {
  if (lags.empty()) return 0;
  std::sort(lags.begin(), lags.end());
  const size_t n = lags.size();
  if (n % 2 == 1) return lags[n / 2];
  return (lags[n / 2 - 1] + lags[n / 2]) / 2;
}

std::vector<int64_t> collect_accepted_lags(const std::deque<std::optional<int64_t>>& recent) {
  std::vector<int64_t> out;
  for (const auto& v : recent)
    if (v) out.push_back(*v);
  return out;
}

void push_lag_median(SyncProbe& probe, int64_t lag) {
  auto& e = probe.estimator;
  e.lag_history.push_back(lag);
  while (e.lag_history.size() > probe.config.lag_history_len) e.lag_history.pop_front();
  e.stable_lag = median_lag({e.lag_history.begin(), e.lag_history.end()});
}

SyncEstimate estimator_reject_step(SyncProbe& probe, std::optional<int64_t> candidate,
                                   std::optional<float> confidence) {
  auto& e = probe.estimator;
  const auto& c = probe.config;
  SyncEstimate est;
  est.candidate_lag = candidate;
  est.confidence = confidence;
  if (e.holds_lag()) {
    ++e.consecutive_rejections;
    const uint64_t limit = std::max(c.rejections_to_lose, c.holdover_windows + 1);
    est.stable_lag = e.stable_lag;
    est.accepted_window_count = e.lag_history.size();
    if (e.consecutive_rejections >= limit) {
      est.state = SyncEstimatorState::Lost;
      e.state = SyncEstimatorState::Searching;
      e.stable_lag.reset();
      e.lag_history.clear();
      e.recent.clear();
      e.consecutive_rejections = 0;
    } else {
      e.state = SyncEstimatorState::Holdover;
      est.state = e.state;
    }
    return est;
  }
  if (e.state == SyncEstimatorState::Acquiring) {
    if (e.recent.size() >= c.recent_windows) e.recent.pop_front();
    e.recent.push_back(std::nullopt);
    const uint64_t accepted = accepted_count(e);
    if (accepted == 0) {
      e.recent.clear();
      e.state = SyncEstimatorState::Searching;
    }
    est.state = e.state;
    est.stable_lag = e.stable_lag;
    est.accepted_window_count = accepted;
    return est;
  }
  e.state = SyncEstimatorState::Searching;
  est.state = e.state;
  est.stable_lag = e.stable_lag;
  return est;
}

SyncEstimate estimator_accept_step(SyncProbe& probe, int64_t candidate, float confidence,
                                   double capture_time_sec) {
  auto& e = probe.estimator;
  const auto& c = probe.config;
  SyncEstimate est;
  est.candidate_lag = candidate;
  est.confidence = confidence;
  e.consecutive_rejections = 0;
  if (e.holds_lag()) {
    e.state = SyncEstimatorState::Locked;
    push_lag_median(probe, candidate);
    est.accepted_window_count = e.lag_history.size();
  } else {
    auto accepted = collect_accepted_lags(e.recent);
    if (!accepted.empty()) {
      const int64_t median = median_lag(accepted);
      if (static_cast<uint64_t>(std::llabs(candidate - median)) > c.candidate_tolerance) {
        e.recent.clear();
      }
    }
    if (e.recent.size() >= c.recent_windows) e.recent.pop_front();
    e.recent.push_back(candidate);
    e.state = SyncEstimatorState::Acquiring;
    accepted = collect_accepted_lags(e.recent);
    if (accepted.size() >= c.accepts_to_lock) {
      e.lag_history.clear();
      for (int64_t lag : accepted) push_lag_median(probe, lag);
      e.recent.clear();
      e.state = SyncEstimatorState::Locked;
      est.accepted_window_count = e.lag_history.size();
    } else {
      est.accepted_window_count = accepted.size();
    }
  }
  if (e.last_accepted) {
    const float dt = static_cast<float>(capture_time_sec - e.last_accepted->first);
    if (dt > 0) {
      const float rate = (static_cast<float>(candidate) - e.last_accepted->second) / dt;
      e.drift = e.drift ? 0.8f * *e.drift + 0.2f * rate : rate;
      est.drift_ppm = *e.drift * 1'000'000.0f / static_cast<float>(c.sample_rate);
    }
  }
  e.last_accepted = std::make_pair(capture_time_sec, static_cast<float>(candidate));
  est.state = e.state;
  est.stable_lag = e.stable_lag;
  return est;
}

SyncOutcome probe_push_block(SyncProbe& probe, std::span<const float> mic,
                             std::span<const float> reference) {
  const auto& c = probe.config;
  const size_t n = std::min(mic.size(), reference.size());
  for (size_t i = 0; i < n; ++i) {
    probe.reference_ring[probe.write_pos] = reference[i];
    probe.mic_ring[probe.write_pos] = mic[i];
    probe.write_pos = (probe.write_pos + 1) % c.window;
    probe.fill = std::min(probe.fill + 1, c.window);
  }
  probe.total_pushed += n;
  probe.since_analysis += n;
  if (probe.fill < c.window || probe.since_analysis < c.analysis_hop) return NoWindow{};
  probe.since_analysis = 0;

  // Oldest sample first: the write position points at the oldest one.
  const size_t head = c.window - probe.write_pos;
  std::copy_n(probe.reference_ring.begin() + probe.write_pos, head, probe.reference_window.begin());
  std::copy_n(probe.reference_ring.begin(), probe.write_pos, probe.reference_window.begin() + head);
  std::copy_n(probe.mic_ring.begin() + probe.write_pos, head, probe.mic_window.begin());
  std::copy_n(probe.mic_ring.begin(), probe.write_pos, probe.mic_window.begin() + head);

  const float ref_rms = rms(probe.reference_window);
  const float mic_rms = rms(probe.mic_window);
  const double capture_time =
      static_cast<double>(probe.total_pushed) / static_cast<double>(c.sample_rate);
  if (ref_rms < c.min_rms || mic_rms < c.min_rms) {
    return LowSignal{estimator_reject_step(probe, std::nullopt, std::nullopt), capture_time,
                     ref_rms, mic_rms};
  }

  auto& fft = probe.fft;
  const auto load = [&](const std::vector<float>& window) {
    double sum = 0;
    for (float v : window) sum += v;
    const float mean = static_cast<float>(sum / static_cast<double>(window.size()));
    auto time = fft.time();
    for (size_t i = 0; i < window.size(); ++i) time[i] = window[i] - mean;
    std::fill(time.begin() + static_cast<ptrdiff_t>(window.size()), time.end(), 0.0f);
  };
  load(probe.reference_window);
  fft.forward();
  std::copy(fft.freq().begin(), fft.freq().end(), probe.reference_spectrum.begin());
  load(probe.mic_window);
  fft.forward();
  auto x = fft.freq();
  for (size_t k = 0; k < x.size(); ++k) {
    const std::complex<float> p = x[k] * std::conj(probe.reference_spectrum[k]);
    const float mag = std::hypot(p.real(), p.imag());
    x[k] = mag > kEpsilon ? p / mag : std::complex<float>(0.0f, 0.0f);
  }
  fft.inverse();
  const auto corr = fft.time();

  const int64_t max_lag = static_cast<int64_t>(c.max_lag);
  const int64_t len = static_cast<int64_t>(c.transform_len);
  const auto at = [&](int64_t tau) {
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
  if (!(peak > kEpsilon)) return NoWindow{};

  const int64_t count = 2 * max_lag + 1;
  const float floor = static_cast<float>(std::max(sum - peak, 0.0) /
                                         static_cast<double>(std::max<int64_t>(count - 1, 1)));
  float runner_up = 0.0f;
  for (int64_t tau = -max_lag; tau <= max_lag; ++tau) {
    if (std::llabs(tau - peak_lag) >= 4) runner_up = std::max(runner_up, at(tau));
  }
  const float peak_ratio = peak / std::max(floor, 1e-6f);
  const float distinctiveness = peak / std::max(runner_up, 1e-6f);

  const bool held = probe.estimator.holds_lag();
  const auto [t_ratio, t_distinct] = held ? c.held_thresholds : c.search_thresholds;
  const float confidence =
      std::min(quotient(peak_ratio, t_ratio), quotient(distinctiveness, t_distinct));

  const WindowMeasures measures{capture_time,    peak_lag, peak_ratio,
                                distinctiveness, ref_rms,  mic_rms};
  const auto reject = [&](WindowRejection reason) {
    return Rejected{reason, estimator_reject_step(probe, peak_lag, confidence), measures};
  };
  // Written so that a NaN measure fails the test.
  if (!(peak_ratio >= t_ratio) || !(distinctiveness >= t_distinct)) {
    return reject(WindowRejection::weak());
  }
  if (held) {
    const int64_t stable = *probe.estimator.stable_lag;
    if (static_cast<uint64_t>(std::llabs(peak_lag - stable)) > c.outlier_tolerance) {
      return reject(WindowRejection::outlier(stable));
    }
  }
  return Accepted{estimator_accept_step(probe, peak_lag, confidence, capture_time), measures};
}

AecReferenceAlignment alignment_from_estimate(const SyncEstimate& estimate) {
  const bool held = estimate.state == SyncEstimatorState::Locked ||
                    estimate.state == SyncEstimatorState::Holdover;
  if (!held || !estimate.stable_lag) return AecReferenceAlignment::none();
  // The reference is to lead the echo by AEC_REFERENCE_LEAD, not meet it: a
  // room's echo has energy before its strongest arrival, and the canceller
  // needs the reference that caused it.
  const int64_t lag = *estimate.stable_lag - AEC_REFERENCE_LEAD;
  if (lag > 0) return AecReferenceAlignment::delay_speaker(static_cast<uint64_t>(lag));
  if (lag < 0) return AecReferenceAlignment::delay_mic(static_cast<uint64_t>(-lag));
  return AecReferenceAlignment::none();
}

}  // namespace velmor::audio_sync
